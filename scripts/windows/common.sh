# Shared by the Windows build's scripts (sourced): builds or finds the Windows libraries, and
# configures a cross build of the program with them.
#   windows_prefix           the prefix of the Windows libraries (built when missing)
#   windows_configure DIR …  configures the cross build in DIR with extra CMake arguments

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)

windows_prefix() {
  bash "$repo/scripts/windows/build-deps.sh" | tail -n 1
}

windows_configure() {
  local dir=$1 prefix=$2
  shift 2
  cmake -S "$repo" -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/windows-toolchain.cmake" \
    -DVANTORQ_WINDOWS_PREFIX="$prefix" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_BUILD_TYPE=Release \
    -DVANTORQ_BUILD_BENCH=OFF -DVANTORQ_BUILD_SIMULATOR=OFF \
    "$@" >/dev/null
}
