#!/usr/bin/env bash
# Builds the packages an operator installs, into dist/ (or $VANTORQ_DIST_DIR):
#   vantorq-toolkit_<version>_<arch>.deb   the Linux package (CPack), depending on Debian's Qt and
#                                          QCoro runtime packages
#   vantorq-toolkit-<version>-setup.exe    the Windows installer (scripts/windows/package.sh: a
#                                          cross build with MinGW-w64, packed by NSIS); the first
#                                          run builds Qt for Windows (about an hour of two cores).
#                                          VANTORQ_PACKAGE_WINDOWS=0 leaves it out.
#
# Installs the Debian packages it needs when any is missing (scripts/deps.sh), configures a release
# build of the programs alone (no tests, benchmarks or simulator) into build-package/ (or
# $VANTORQ_PACKAGE_BUILD_DIR), checks the installed tree with desktop-file-validate and appstreamcli,
# packs the .deb and checks what it carries.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${VANTORQ_PACKAGE_BUILD_DIR:-$root/build-package}
dist_dir=${VANTORQ_DIST_DIR:-$root/dist}

# The package's build shares ccache's entries with the everyday build (same build type and flags).
# It carries both programs: the desktop one and the command-line one (the install step wants both).
VANTORQ_BUILD_DIR="$build_dir" VANTORQ_BUILD_TARGETS="vantorq_toolkit vantorq-cli" bash "$root/scripts/build.sh" \
  -DVANTORQ_BUILD_TESTS=OFF -DVANTORQ_BUILD_BENCH=OFF -DVANTORQ_BUILD_SIMULATOR=OFF

# The same checks as the test command's package_install_tree test.
app_id=$(sed -n 's/^set(VANTORQ_APP_ID \(.*\))$/\1/p' "$root/CMakeLists.txt")
sizes=$(sed -n 's/^set(VANTORQ_ICON_SIZES \(.*\))$/\1/p' "$root/cmake/AppIcon.cmake")
# shellcheck disable=SC2086
bash "$root/tests/package/check_install_tree.sh" "$build_dir" "$app_id" $sizes

mkdir -p "$dist_dir"
(cd "$build_dir" && cpack -G DEB -B "$dist_dir" | grep -v "^CPack" || true)
rm -rf "$dist_dir/_CPack_Packages"
deb=$(ls -t "$dist_dir"/vantorq-toolkit_*.deb | head -n 1)

# What the .deb carries: the program, its entry, icons and metainfo, and dependencies on Debian's
# Qt, QCoro and QtKeychain libraries, the SQLite driver and jemalloc, the programs' allocator (QCoro's core
# library comes with its network one: the program itself calls nothing of the core library outside
# its headers).
depends=$(dpkg-deb --field "$deb" Depends)
for needed in libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6 libqt6sql6 libqt6sql6-sqlite \
  libqcoro6network0 libqt6keychain1 libjemalloc2; do
  grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || { echo "The .deb does not depend on $needed: $depends" >&2; exit 1; }
done
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for path in ./usr/bin/vantorq_toolkit ./usr/bin/vantorq-cli "./usr/share/applications/$app_id.desktop" \
  "./usr/share/metainfo/$app_id.metainfo.xml" "./usr/share/icons/hicolor/scalable/apps/$app_id.svg"; do
  grep -qxF "$path" <<<"$contents" || { echo "The .deb lacks $path" >&2; exit 1; }
done

echo "Linux package: $deb ($(du -k "$deb" | cut -f1) KiB)"
echo "  Depends: $depends"
if [[ ${VANTORQ_PACKAGE_WINDOWS:-1} != 0 ]]; then
  VANTORQ_DIST_DIR="$dist_dir" bash "$root/scripts/windows/package.sh"
fi
