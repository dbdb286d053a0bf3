# The Windows build's runtime, gathered the way windeployqt would: the Qt DLLs, the Qt plug-ins the
# program loads (the Windows platform, the native style, the SQLite driver) and MinGW's runtime
# DLLs are copied beside the executables, so that the build folder runs as it is (the tests run
# under Wine from it), and installed beside the program for the installer.
#
# Every executable of the build goes to <build>/bin, next to that runtime.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

get_target_property(_vantorq_qtcore_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT _vantorq_qtcore_dll)
  get_target_property(_vantorq_qtcore_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(VANTORQ_QT_BIN_DIR ${_vantorq_qtcore_dll} DIRECTORY)
get_filename_component(VANTORQ_QT_PLUGIN_DIR ${VANTORQ_QT_BIN_DIR}/../plugins ABSOLUTE)

# MinGW's own DLLs: the C++ runtime, the unwinder and the posix threads library.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++-6.dll
                OUTPUT_VARIABLE _vantorq_libstdcxx OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libgcc_s_seh-1.dll
                OUTPUT_VARIABLE _vantorq_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)
find_file(_vantorq_winpthread libwinpthread-1.dll
          PATHS /usr/x86_64-w64-mingw32/lib /usr/x86_64-w64-mingw32/bin NO_DEFAULT_PATH REQUIRED)
set(VANTORQ_MINGW_DLLS ${_vantorq_libstdcxx} ${_vantorq_libgcc} ${_vantorq_winpthread})

set(VANTORQ_QT_DLLS Core Gui Widgets Network Sql)
list(TRANSFORM VANTORQ_QT_DLLS REPLACE "(.+)" "${VANTORQ_QT_BIN_DIR}/Qt6\\1.dll")
# QtKeychain's DLL (scripts/windows/build-deps.sh), wherever its package put it.
get_target_property(_vantorq_keychain Qt6Keychain::Qt6Keychain ALIASED_TARGET)
if(NOT _vantorq_keychain)
  set(_vantorq_keychain Qt6Keychain::Qt6Keychain)
endif()
get_target_property(_vantorq_keychain_dll ${_vantorq_keychain} IMPORTED_LOCATION_RELEASE)
if(NOT _vantorq_keychain_dll)
  get_target_property(_vantorq_keychain_dll ${_vantorq_keychain} IMPORTED_LOCATION)
endif()
list(APPEND VANTORQ_QT_DLLS ${_vantorq_keychain_dll})
set(VANTORQ_QT_PLUGINS platforms/qwindows.dll styles/qwindowsvistastyle.dll sqldrivers/qsqlite.dll)

foreach(dll IN LISTS VANTORQ_MINGW_DLLS VANTORQ_QT_DLLS ITEMS ${VANTORQ_QT_BIN_DIR}/Qt6Test.dll)
  if(NOT EXISTS ${dll})
    message(FATAL_ERROR "Windows runtime: ${dll} not found")
  endif()
  file(COPY ${dll} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endforeach()
foreach(plugin IN LISTS VANTORQ_QT_PLUGINS)
  if(NOT EXISTS ${VANTORQ_QT_PLUGIN_DIR}/${plugin})
    message(FATAL_ERROR "Windows runtime: Qt plug-in ${VANTORQ_QT_PLUGIN_DIR}/${plugin} not found")
  endif()
  get_filename_component(kind ${plugin} DIRECTORY)
  file(COPY ${VANTORQ_QT_PLUGIN_DIR}/${plugin} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${kind})
  install(FILES ${VANTORQ_QT_PLUGIN_DIR}/${plugin} DESTINATION ${CMAKE_INSTALL_BINDIR}/${kind})
endforeach()
install(FILES ${VANTORQ_MINGW_DLLS} ${VANTORQ_QT_DLLS} DESTINATION ${CMAKE_INSTALL_BINDIR})
# The tests run on Qt's offscreen platform, as on Linux: that plug-in goes beside them in the build
# folder only, never into the installed program.
if(VANTORQ_BUILD_TESTS)
  if(NOT EXISTS ${VANTORQ_QT_PLUGIN_DIR}/platforms/qoffscreen.dll)
    message(FATAL_ERROR "Windows runtime: Qt plug-in ${VANTORQ_QT_PLUGIN_DIR}/platforms/qoffscreen.dll not found")
  endif()
  file(COPY ${VANTORQ_QT_PLUGIN_DIR}/platforms/qoffscreen.dll DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/platforms)
  # On Windows the offscreen platform reads fonts from one folder only (QT_QPA_FONTDIR, which the
  # tests' main points at fonts/ beside them), not the system's: without these every text is drawn
  # as boxes and measured wrong. The Linux tests' own font, from Debian's fonts-dejavu-core.
  set(VANTORQ_TEST_FONTS /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
                         /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf)
  foreach(font ${VANTORQ_TEST_FONTS})
    if(NOT EXISTS ${font})
      message(FATAL_ERROR "Windows runtime: test font ${font} not found (package fonts-dejavu-core)")
    endif()
  endforeach()
  file(COPY ${VANTORQ_TEST_FONTS} DESTINATION ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/fonts)
endif()

# After installing, every DLL the program and its plug-ins load must be in the folder or be one of
# the system's: a missing one would only show on the operator's machine.
# Called after every install rule of the program (install scripts run in the order their rules
# were made, and the program's own rule comes later, in cmake/Packaging.cmake).
function(vantorq_check_installed_runtime)
  install(CODE [[
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_PLATFORM windows+pe)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_TOOL objdump)
    set(CMAKE_GET_RUNTIME_DEPENDENCIES_COMMAND x86_64-w64-mingw32-objdump)
    set(bin "${CMAKE_INSTALL_PREFIX}/bin")
    # Every installed DLL is read as well: names are matched without regard to case, as Windows
    # does, which CMake's search on this file system does not, so it cannot follow them itself.
    file(GLOB modules "${bin}/*.dll" "${bin}/*/*.dll")
    file(GET_RUNTIME_DEPENDENCIES
      EXECUTABLES "${bin}/vantorq_toolkit.exe"
      MODULES ${modules}
      DIRECTORIES "${bin}"
      RESOLVED_DEPENDENCIES_VAR found
      UNRESOLVED_DEPENDENCIES_VAR missing
      PRE_EXCLUDE_REGEXES "^api-ms-" "^ext-ms-")
    # Windows' own DLLs are not found here and need not be; Qt's and MinGW's must be.
    list(FILTER missing INCLUDE REGEX "^([Qq]t6|lib)")
    file(GLOB installed RELATIVE "${bin}" "${bin}/*.dll")
    string(TOLOWER "${installed}" installed)
    set(absent)
    foreach(name IN LISTS missing)
      string(TOLOWER "${name}" name)
      list(FIND installed "${name}" at)
      if(at EQUAL -1)
        list(APPEND absent ${name})
      endif()
    endforeach()
    if(absent)
      message(FATAL_ERROR "The installed program needs DLLs that are not installed: ${absent}")
    endif()
  ]])
endfunction()
