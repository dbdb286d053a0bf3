#!/usr/bin/env bash
# Builds the Windows installer, dist/vantorq-toolkit-<version>-setup.exe (or into
# $VANTORQ_DIST_DIR): a release cross build of the program alone into build-windows-package/ (or
# $VANTORQ_WINDOWS_PACKAGE_BUILD_DIR), installed into a staging folder with Qt's DLLs and plug-ins
# and MinGW's runtime (the install step checks that no DLL the program loads is missing), then
# packed by NSIS (packaging/windows/installer.nsi).
#
# Does its own set-up: the Debian packages and the Windows libraries (scripts/windows/build-deps.sh;
# the first run builds Qt for Windows, about an hour of two cores).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
build_dir=${VANTORQ_WINDOWS_PACKAGE_BUILD_DIR:-$repo/build-windows-package}
dist_dir=${VANTORQ_DIST_DIR:-$repo/dist}
jobs=${VANTORQ_WINDOWS_JOBS:-2}

prefix=$(windows_prefix)
windows_configure "$build_dir" "$prefix" -DVANTORQ_BUILD_TESTS=OFF
nice -n 10 cmake --build "$build_dir" --parallel "$jobs" --target vantorq_toolkit

stage=$build_dir/stage
rm -rf "$stage"
cmake --install "$build_dir" --prefix "$stage" --strip >/dev/null
bin=$stage/bin

version=$(sed -n 's/^project(VantorqToolkit VERSION \([0-9.]*\) .*/\1/p' "$repo/CMakeLists.txt")
mkdir -p "$dist_dir"
installer=$dist_dir/vantorq-toolkit-$version-setup.exe
bash "$repo/scripts/windows/make-installer.sh" "$bin" "$build_dir/src/app/app_icon/vantorq_toolkit.ico" \
  "$version" "$installer"
# Installed under Wine per user, it holds the program with its runtime, and uninstalls cleanly.
bash "$repo/scripts/windows/check-installer.sh" "$installer" \
  Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Network.dll Qt6Sql.dll libqt6keychain.dll libstdc++-6.dll libgcc_s_seh-1.dll \
  libwinpthread-1.dll platforms/qwindows.dll styles/qwindowsvistastyle.dll sqldrivers/qsqlite.dll
echo "Windows installer: $installer ($(du -k "$installer" | cut -f1) KiB)"
