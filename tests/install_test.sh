#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks that the program, its menu
# entry and its icon land where desktop environments look for them.
# Usage: install_test.sh <build folder>
set -euo pipefail

build=$1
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

program=$prefix/bin/graypeel
entry=$prefix/share/applications/graypeel.desktop
icon=$prefix/share/icons/hicolor/scalable/apps/graypeel.svg

check "the program is installed and executable" '[ -x "$program" ]'
check "the desktop entry is installed" '[ -f "$entry" ]'
check "the icon is installed" '[ -s "$icon" ]'
if [ -f "$entry" ]; then
  # The entry starts the installed program by name and names the installed icon.
  for line in 'Exec=graypeel' 'Icon=graypeel' 'Terminal=false' 'Type=Application' \
              'Categories=Graphics;Viewer;' 'MimeType=image/bmp;image/x-bmp;'; do
    check "the desktop entry has $line" 'grep -qxF "$line" "$entry"'
  done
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

[ "$fail" -eq 0 ] && echo "installed into $prefix: program, desktop entry and icon in place"
exit "$fail"
