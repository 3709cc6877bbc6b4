# Installation into the standard places, and the Debian package built from
# it with CPack (`cpack --config build/CPackConfig.cmake`).
include(GNUInstallDirs)

set(QFTP_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})

install(TARGETS quenmore-ftp RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${QFTP_PACKAGING_DIR}/quenmore-ftp.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${QFTP_PACKAGING_DIR}/quenmore-ftp.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
configure_file(${QFTP_PACKAGING_DIR}/quenmore-ftp.1.in ${CMAKE_BINARY_DIR}/quenmore-ftp.1 @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/quenmore-ftp.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${QFTP_PACKAGING_DIR}/quenmore-ftp.ini.example ${CMAKE_SOURCE_DIR}/README.md
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/quenmore-ftp)

# The system-wide settings file and the storage folder it names live outside
# the prefix: the program looks for /etc/quenmore-ftp.ini whatever the
# prefix. A plain `cmake --install` leaves them out (they need root and would
# touch the running system); the package always has them.
option(QFTP_INSTALL_SYSTEM_FILES "cmake --install also writes /etc/quenmore-ftp.ini and creates /srv/quenmore-ftp" OFF)
set(system_exclude EXCLUDE_FROM_ALL)
if(QFTP_INSTALL_SYSTEM_FILES)
  set(system_exclude)
endif()
install(FILES ${QFTP_PACKAGING_DIR}/etc/quenmore-ftp.ini DESTINATION /etc COMPONENT system
        ${system_exclude})
install(DIRECTORY DESTINATION /srv/quenmore-ftp COMPONENT system ${system_exclude})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenmore-ftp)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop FTP drop box")
set(CPACK_PACKAGE_DESCRIPTION
    "A small FTP server with one window showing its activity log. Clients log in with\n"
    "one optional shared password, upload into one storage folder and fetch or delete\n"
    "recent files. Runs headless with --console.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGE_CONTACT "quenmore-ftp developers <root@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
# One package with every component, the system files included (a package
# built without components would leave out those excluded from `all`).
set(CPACK_COMPONENTS_ALL Unspecified system)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends computed from the program's shared libraries (FLTK, X, libstdc++).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${QFTP_PACKAGING_DIR}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
