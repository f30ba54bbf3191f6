#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks that the program, its menu
# entry, its icon, its AppStream metadata and its documents land where desktop
# environments and software centres look for them.
# Usage: install_test.sh <build folder> <project version>
set -euo pipefail

build=$1
version=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
check() {
  if ! eval "$2"; then
    echo "FAIL: $1" >&2
    fail=1
  fi
}

id=io.github.graypeel.graypeel
program=$prefix/bin/graypeel
entry=$prefix/share/applications/$id.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/graypeel.svg
metainfo=$prefix/share/metainfo/$id.metainfo.xml
manual=$prefix/share/man/man1/graypeel.1.gz
docs=$prefix/share/doc/graypeel

check "the program is installed and executable" '[ -x "$program" ]'
check "the desktop entry is installed" '[ -f "$entry" ]'
check "the icon is installed" '[ -s "$icon" ]'
check "the AppStream metadata is installed" '[ -s "$metainfo" ]'
check "the manual page is installed, compressed" 'gzip -t "$manual"'
check "the copyright file is installed" '[ -s "$docs/copyright" ]'
check "the changelog is installed, compressed" 'gzip -t "$docs/changelog.gz"'
check "nothing else is installed" \
  '[ "$(find "$prefix" -type f | wc -l)" -eq 7 ] || { find "$prefix" -type f >&2; false; }'

if [ -f "$entry" ]; then
  # The entry starts the installed program by name, passing one file, and
  # claims BMP files and every other format's for it; it names the installed icon.
  for line in 'Exec=graypeel %f' 'Icon=graypeel' 'Terminal=false' 'Type=Application' \
              'Categories=Graphics;Viewer;'; do
    check "the desktop entry has $line" 'grep -qxF "$line" "$entry"'
  done
  check "the desktop entry claims BMP files first, then other pictures" \
    'grep -qx "MimeType=image/bmp;image/x-bmp;\(image/[a-z0-9.+-]*;\)*" "$entry"'
  if command -v desktop-file-validate >/dev/null; then
    check "desktop-file-validate accepts the entry" 'desktop-file-validate "$entry"'
  else
    echo "desktop-file-validate not found: the entry's syntax is not checked"
  fi
fi
if [ -s "$icon" ] && command -v python3 >/dev/null; then
  check "the icon is well-formed SVG" \
    'python3 -c "import sys, xml.dom.minidom as x; d = x.parse(sys.argv[1]); sys.exit(d.documentElement.tagName != \"svg\")" "$icon"'
fi
if [ -s "$metainfo" ]; then
  check "the metadata's newest release is version $version" \
    'grep -qF "<release version=\"$version\" " "$metainfo"'
  check "the metadata launches the installed entry" \
    'grep -qF "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo"'
  # Every type the entry claims.
  for type in $(sed -n 's/^MimeType=//p' "$entry" | tr ';' ' '); do
    check "the metadata provides $type" 'grep -qF "<mediatype>$type</mediatype>" "$metainfo"'
  done
  if command -v appstreamcli >/dev/null; then
    # The tree, not just the file: this also checks that the launchable exists.
    check "appstreamcli accepts the metadata" 'appstreamcli validate-tree --no-net --strict "$prefix"'
  else
    echo "appstreamcli not found: the metadata is not validated"
  fi
fi
if [ -s "$docs/copyright" ]; then
  check "the copyright file carries the licence" \
    'grep -qF "Permission is hereby granted, free of charge" "$docs/copyright"'
fi

[ "$fail" -eq 0 ] && echo "installed into $prefix: program, desktop entry, icon, metadata and documents in place"
exit "$fail"
