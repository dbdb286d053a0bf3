# Install rules and the packages an operator installs. On Linux: the program, its desktop entry,
# its icon in the hicolor sizes (cmake/AppIcon.cmake) and its AppStream metainfo, packed by CPack
# into a .deb that depends on Debian's own Qt and QCoro runtime packages.

install(TARGETS vantorq_toolkit RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The command-line program, where its HTTP module was found (src/cli).
if(TARGET vantorq-cli)
  install(TARGETS vantorq-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(WIN32)
  return()
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/${VANTORQ_APP_ID}.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file(${PROJECT_SOURCE_DIR}/packaging/linux/${VANTORQ_APP_ID}.metainfo.xml.in
               ${PROJECT_BINARY_DIR}/packaging/${VANTORQ_APP_ID}.metainfo.xml @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/packaging/${VANTORQ_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

set(VANTORQ_PACKAGE_MAINTAINER "Vantorq Toolkit maintainers <toolkit@vantorq.invalid>"
    CACHE STRING "The Maintainer field of the .deb")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantorq-toolkit)
set(CPACK_PACKAGE_VENDOR Vantorq)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${VANTORQ_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Scan, monitor and configure a fleet of ASIC miners")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The package carries the program without its debugging information.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Scan, monitor and configure a fleet of ASIC miners
 A desktop tool for the operator of a fleet of ASIC miners on a local network:
 it scans the operator's IPv4 ranges for miners, refreshes every miner every
 five seconds, shows the fleet in one sortable table and runs bulk commands as
 queued tasks.")
# dpkg-shlibdeps turns the libraries the program links (Qt, QCoro, the C++ runtime) into
# versioned dependencies on Debian's packages; the plug-ins loaded at run time are named here:
# the SQLite driver of the range list (the X11 platform plug-in ships with libqt6gui6).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6sql6-sqlite")
include(CPack)
