# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread model: std::thread and
# std::mutex need it). The libraries built by scripts/windows/build-deps.sh (Qt, QCoro, GoogleTest,
# SQLite) live under one prefix, given as VANTORQ_WINDOWS_PREFIX (cache variable or environment).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_vantorq_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_vantorq_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_vantorq_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_vantorq_mingw}-windres)

if(NOT VANTORQ_WINDOWS_PREFIX AND DEFINED ENV{VANTORQ_WINDOWS_PREFIX})
  set(VANTORQ_WINDOWS_PREFIX "$ENV{VANTORQ_WINDOWS_PREFIX}")
endif()
# try_compile projects read this file again: hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VANTORQ_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_vantorq_mingw})
if(VANTORQ_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${VANTORQ_WINDOWS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${VANTORQ_WINDOWS_PREFIX}")
endif()
# Programs (moc, rcc, uic, cmake helpers) are the build machine's; everything linked is Windows'.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
