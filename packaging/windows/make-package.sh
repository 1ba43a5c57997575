#!/usr/bin/env bash
# Makes the Windows installer and the portable zip from a Windows build:
#   OUT/kt5820eval-VERSION-win64/            the install, as `cmake --install` lays it out
#   OUT/kt5820eval-VERSION-win64.zip         that folder, zipped: the portable program
#   OUT/kt5820eval-VERSION-win64-setup.exe   the NSIS installer of the same files
# usage: make-package.sh BUILD_DIR VERSION OUT
set -euo pipefail
build=$1 version=$2 out=$3
here=$(cd "$(dirname "$0")" && pwd)
name=kt5820eval-$version-win64
stage=$out/$name
rm -rf "$stage" "$out/lists"
mkdir -p "$out/lists"
cmake --install "$build" --prefix "$stage" >/dev/null

# The installer's file lists: every folder and file of the install, by name, so that the
# uninstaller removes exactly those.
win() { printf '%s' "${1//\//\\}"; }
{
  (cd "$stage" && find . -type d | sed 's|^\./\{0,1\}||' | LC_ALL=C sort) | while read -r dir; do
    echo "SetOutPath \"\$INSTDIR$([ -n "$dir" ] && printf '\\%s' "$(win "$dir")")\""
    (cd "$stage/${dir:-.}" && find . -maxdepth 1 -type f | LC_ALL=C sort) | while read -r file; do
      echo "File \"$stage/${dir:+$dir/}${file#./}\""
    done
  done
} >"$out/lists/install.nsh"
{
  (cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) | while read -r file; do
    echo "Delete \"\$INSTDIR\\$(win "$file")\""
  done
  (cd "$stage" && find . -mindepth 1 -type d | sed 's|^\./||' | LC_ALL=C sort -r) | while read -r dir; do
    echo "RMDir \"\$INSTDIR\\$(win "$dir")\""
  done
} >"$out/lists/uninstall.nsh"

makensis -V2 -DVERSION="$version" -DOUTFILE="$out/$name-setup.exe" -DLISTS="$out/lists" \
  "$here/kt5820eval.nsi"
rm -f "$out/$name.zip"
(cd "$out" && zip -qr "$name.zip" "$name")
