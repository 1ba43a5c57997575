#!/usr/bin/env bash
# Installs what is missing, then builds the Debian package of the program with
# dpkg-buildpackage from a copy of this folder, checks it with lintian, desktop-file-validate
# and appstreamcli, and leaves it as build-pkg/kt5820eval_<version>_<arch>.deb.
#
#   scripts/package.sh          the files of this folder as they are (what git would see)
#   scripts/package.sh --head   the last commit only
#
# The USB evaluation board's udev rule names the board's USB IDs only when they are given:
#   KT_USB_LOADER_ID=vvvv:pppp KT_USB_BOARD_ID=vvvv:pppp scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. scripts/packages.sh

from=tree
case "${1:-}" in
  --head) from=head ;;
  "") ;;
  *) echo "usage: $0 [--head]" >&2; exit 2 ;;
esac

install_missing $PACKAGE_PACKAGES
# The package's own build dependencies, as debian/control lists them.
if ! dpkg-checkbuilddeps >/dev/null 2>&1; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get build-dep -y -qq --no-install-recommends ./
fi

version=$(dpkg-parsechangelog -S Version)
project_version=$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "$version" != "$project_version" ]; then
  echo "debian/changelog is at $version but the project at $project_version" >&2
  exit 1
fi

# dpkg-buildpackage works in the source folder and writes beside it, so it gets a copy.
out=$root/build-pkg/deb
src=$out/kt5820eval-$version
rm -rf "$out"
mkdir -p "$src"
if [ "$from" = head ]; then
  git archive --format=tar HEAD | tar -xf - -C "$src"
elif git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z -c -o --exclude-standard --deduplicate |
    tar --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -xf - -C "$src"
else
  tar --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$src"
fi

(
  cd "$src"
  export DEB_BUILD_OPTIONS="parallel=2 ${DEB_BUILD_OPTIONS:-}"
  export KT_USB_LOADER_ID="${KT_USB_LOADER_ID:-}" KT_USB_BOARD_ID="${KT_USB_BOARD_ID:-}"
  dpkg-buildpackage -b -us -uc
)

arch=$(dpkg-architecture -qDEB_HOST_ARCH)
deb=kt5820eval_${version}_${arch}.deb
changes=$out/kt5820eval_${version}_${arch}.changes

echo "== desktop-file-validate, appstreamcli"
desktop-file-validate "$src"/debian/kt5820eval/usr/share/applications/*.desktop
appstreamcli validate --no-net --pedantic "$src"/debian/kt5820eval/usr/share/metainfo/*.xml

echo "== lintian"
# Errors fail the build; warnings and notes are shown.
lintian --fail-on error --info --display-info --pedantic "$changes"

cp "$out/$deb" "$root/build-pkg/$deb"
echo "== Built build-pkg/$deb"
dpkg-deb --info "$root/build-pkg/$deb" | sed -n '/Package:/,$p'
