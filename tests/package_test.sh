#!/usr/bin/env bash
# Builds the Debian package the way the README says (scripts/package.sh: a
# release build of the program, then CPack) and checks it with Debian's own
# tools: the control fields, lintian, the file list with owners and modes, and
# the unpacked tree where desktops and software centres look, validated by
# desktop-file-validate and appstreamcli.
# Usage: tests/package_test.sh   (from anywhere; needs scripts/deps.sh test)
set -uo pipefail
cd "$(dirname "$0")/.."

fail=0
check() {
  if ! eval "$2"; then
    echo "FAIL: $1" >&2
    fail=1
  fi
}

version=$(sed -nE 's/^project\(graypeel VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
arch=$(dpkg --print-architecture)
id=io.github.graypeel.graypeel
deb=build/release/graypeel_${version}_${arch}.deb
log=build/release.package.log

# A package left by an earlier run must not pass for this one.
mkdir -p build
rm -f "$deb"
if ! scripts/package.sh >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "FAIL: scripts/package.sh failed (log: $log)" >&2
  exit 1
fi
if [ ! -f "$deb" ]; then
  echo "FAIL: scripts/package.sh made no $deb" >&2
  ls build/release/*.deb >&2
  exit 1
fi
echo "built $deb"

# Control fields. The version is the CMake project's; the dependencies are
# whatever the binary links against, as dpkg-shlibdeps found them.
field() { dpkg-deb --field "$deb" "$1"; }
check "Package is graypeel" '[ "$(field Package)" = graypeel ]'
check "Version is the project version $version" '[ "$(field Version)" = "$version" ]'
check "Architecture is $arch" '[ "$(field Architecture)" = "$arch" ]'
check "Section is graphics" '[ "$(field Section)" = graphics ]'
check "Maintainer is a name and an address" '[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]]'
check "Description has a synopsis and a long description" \
  '[ "$(field Description | head -n 1)" != "" ] && [ "$(field Description | wc -l)" -ge 4 ]'
depends=$(field Depends)
echo "Depends: $depends"
# Each library the binary needs comes from a package that Depends names.
program_needs=$(mktemp -d)
trap 'rm -rf "$program_needs"' EXIT
dpkg-deb -x "$deb" "$program_needs"
for library in $(objdump -p "$program_needs/usr/bin/graypeel" | awk '$1 == "NEEDED" {print $2}'); do
  path=$(ldconfig -p | awk -v l="$library" '$1 == l && /x86-64|'"$arch"'/ {print $NF; exit}')
  [ -n "$path" ] || path=$(ldconfig -p | awk -v l="$library" '$1 == l {print $NF; exit}')
  owner=$( { dpkg -S "$path" || dpkg -S "${path#/usr}" || dpkg -S "/usr$path"; } 2>/dev/null |
           head -n 1 | cut -d: -f1)
  check "Depends names $owner, which has $library" \
    '[ -n "$owner" ] && [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]]'
done

# lintian: no error and no warning (informational tags are listed, not fatal).
echo "lintian:"
check "lintian finds no error or warning" \
  'lintian --fail-on error,warning --display-info "$deb" 2>&1 | grep -v "running with root privileges" | sed "s/^/  /"; [ "${PIPESTATUS[0]}" -eq 0 ]'

# The files, their modes and owners: nothing more, nothing less.
expected="-rwxr-xr-x root/root ./usr/bin/graypeel
-rw-r--r-- root/root ./usr/share/applications/$id.desktop
-rw-r--r-- root/root ./usr/share/doc/graypeel/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/graypeel/copyright
-rw-r--r-- root/root ./usr/share/icons/hicolor/scalable/apps/graypeel.svg
-rw-r--r-- root/root ./usr/share/man/man1/graypeel.1.gz
-rw-r--r-- root/root ./usr/share/metainfo/$id.metainfo.xml"
expected=$(sort -k3 <<<"$expected")
contents=$(dpkg-deb --contents "$deb")
files=$(awk '$1 !~ /^d/ {print $1, $2, $6}' <<<"$contents" | sort -k3)
check "dpkg-deb --contents lists the expected files" \
  '[ "$files" = "$expected" ] || diff <(echo "$expected") <(echo "$files") >&2'
check "every folder is drwxr-xr-x root/root" \
  '! awk '\''$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")'\'' <<<"$contents" | grep . >&2'

# Unpacked into a scratch root: everything where the desktop expects it.
root=$(mktemp -d)
trap 'rm -rf "$program_needs" "$root"' EXIT
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/graypeel
entry=$root/usr/share/applications/$id.desktop
icon=$root/usr/share/icons/hicolor/scalable/apps/graypeel.svg
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
docs=$root/usr/share/doc/graypeel

check "the program is an executable ELF file, stripped" \
  '[ -x "$program" ] && [[ "$(file -b "$program")" == "ELF "*", stripped" ]]'
check "the program finds every library it needs" '! ldd "$program" | grep -F "not found" >&2'
check "desktop-file-validate accepts the entry" 'desktop-file-validate "$entry"'
check "the entry passes one file to the program" 'grep -qxF "Exec=graypeel %f" "$entry"'
check "the entry claims BMP files first, then other pictures" \
  'grep -qx "MimeType=image/bmp;image/x-bmp;\(image/[a-z0-9.+-]*;\)*" "$entry"'
check "the metadata provides the entry's media types" \
  'absent=0; for type in $(sed -n "s/^MimeType=//p" "$entry" | tr ";" " "); do
     grep -qF "<mediatype>$type</mediatype>" "$metainfo" || { echo "no $type" >&2; absent=1; }
   done; [ "$absent" -eq 0 ]'
check "the entry, run with a file for %f and the package's program on PATH, opens the file" \
  'python3 tests/e2e/test_entry.py --binary "$program" --desktop-entry "$entry" >"$log.entry" 2>&1 ||
   { tail -n 30 "$log.entry" >&2; false; }'
check "the entry names the installed icon" \
  'grep -qxF "Icon=graypeel" "$entry" && [ -s "$icon" ]'
check "appstreamcli accepts the metadata" 'appstreamcli validate --no-net --strict "$metainfo"'
check "appstreamcli accepts the tree (the launchable entry is there)" \
  'appstreamcli validate-tree --no-net --strict "$root"'
check "the metadata's release is version $version" \
  'grep -qF "<release version=\"$version\" " "$metainfo"'
check "the changelog is gzip -9n and its newest entry is version $version" \
  'gzip -t "$docs/changelog.gz" && [ "$(od -An -tx1 -j4 -N4 "$docs/changelog.gz" | tr -d " ")" = 00000000 ] &&
   [[ "$(zcat "$docs/changelog.gz")" == "graypeel ($version) "* ]]'
# Indented, an empty line as " .", as in Debian's machine-readable form.
missing=$(sed 's/^$/./; s/^/ /' LICENSE | grep -vxFf "$docs/copyright")
check "the copyright file carries LICENSE line by line" '[ -z "$missing" ] || { echo "$missing" >&2; false; }'
check "the manual page is there" '[[ "$(zcat "$root/usr/share/man/man1/graypeel.1.gz")" == ".TH GRAYPEEL 1 "* ]]'

[ "$fail" -eq 0 ] && echo "$deb: control fields, lintian, contents and unpacked tree as expected"
exit "$fail"
