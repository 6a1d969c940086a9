# The Debian package of make package (CPack's DEB generator): everything the
# install rules name, under /usr. Its library dependencies are computed from
# the programs by dpkg-shlibdeps; what no program links but the app needs to
# start (Qt's platform plugins) is named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly)
set(CPACK_PACKAGE_VENDOR Tessaly)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Permanent, checkable archive of a household's Messages history")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Tessaly reads Messages databases and iPhone backups strictly read-only and merges them per person into "
       "SQLite archives with a content-addressed attachment store. It contains the desktop app penwold and the "
       "command-line engine qxctl, which the nightly systemd user timer runs.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(TESSALY_PACKAGE_MAINTAINER "Tessaly developers <packages@tessaly.org>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TESSALY_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the package's own TessalyCore here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/core)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "qt6-qpa-plugins")
# The nightly run is a systemd user timer; the phone-import guide makes
# backups with idevicebackup2.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "systemd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libimobiledevice-utils")
set(CPACK_STRIP_FILES ON)
include(CPack)
