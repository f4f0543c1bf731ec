# The Debian package (make package, or cpack -G DEB in a build directory)
# and the RPM (cpack -G RPM), both under /usr:
# the program, the manual page and the service unit under /usr, with the
# copyright file and changelog Debian asks for. The program is the portable
# one: the files come from the install of the build in package_build_dir
# (cmake/release.cmake), whose program needs the C library up to 2.34
# only, so the packages install wherever that C library is, whichever
# system built them. The program is stripped,
# package_staging.cmake adds the copyright file and the changelog to the
# staging directory and compresses them as Debian's policy asks, and the
# dependencies come from dpkg-shlibdeps.
if(WIN32)
  return()
endif()
if(package_build_dir)
  set(CPACK_INSTALL_CMAKE_PROJECTS "${package_build_dir};throva;ALL;/")
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME throva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "THROVA developers <throva@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "network throughput benchmark for TCP and UDP")
# One description for both packages; Debian marks its blank lines with ".".
set(THROVA_DESCRIPTION "THROVA measures how much data the network between two IPv4
hosts really carries, over TCP or over UDP. One program plays both parts:
a server that serves clients one after another, and a client that runs one
benchmark against it, block sizes 1 KiB to 32 KiB, each direction for six
seconds, and prints the rates and, for UDP, the loss.

The package includes a systemd unit for the server role, not enabled.")
string(REPLACE "\n\n" "\n.\n" CPACK_PACKAGE_DESCRIPTION "${THROVA_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://example.org/throva")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The RPM (cpack -G RPM; make release builds both): the same files, README
# and LICENSE in its documents, its requirements from rpm's own finder.
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/Internet")
set(CPACK_RPM_PACKAGE_URL "https://example.org/throva")
set(CPACK_RPM_PACKAGE_SUMMARY "Network throughput benchmark for TCP and UDP")
set(CPACK_RPM_PACKAGE_VENDOR "THROVA developers")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${THROVA_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_AUTOREQ ON)
set(CPACK_RPM_PACKAGE_AUTOPROV OFF)
set(CPACK_RPM_CHANGELOG_FILE ${CMAKE_CURRENT_LIST_DIR}/rpm-changelog)
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/lib/systemd /usr/lib/systemd/system /usr/share/man /usr/share/man/man1)
set(CPACK_RPM_SPEC_MORE_DEFINE
    "%define _build_id_links none\n%define debug_package %{nil}\n%define packager ${CPACK_PACKAGE_CONTACT}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/package_staging.cmake)
set(CPACK_THROVA_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_THROVA_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
include(CPack)
