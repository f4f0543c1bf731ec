# What ships: the install rules (the program, its manual page, the
# service unit), the packages' description (packaging/package.cmake), and
# the release and image targets with the builds of their own they need
# (portable, static). After cross_builds.cmake, whose Windows build the
# release's zip takes.

# cmake --install: the program, its manual page and, for the server role,
# a service unit (installed, not enabled) whose ExecStart names the
# program where this install put it.
include(GNUInstallDirs)
install(TARGETS throva RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES doc/throva.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
if(NOT WIN32)
  set(unit ${CMAKE_BINARY_DIR}/throva.service)
  install(CODE "
    set(THROVA_BINARY \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/throva\")
    configure_file(\"${CMAKE_SOURCE_DIR}/packaging/throva.service.in\" \"${unit}\" @ONLY)")
  install(FILES ${unit} DESTINATION lib/systemd/system)
endif()

# The release (make release): the Debian package and the RPM, the portable
# Linux tarball (the C++ and GCC runtimes linked in: a build of its own) and
# the Windows zip, with SHA256SUMS, into build/release/. The version is the
# project's (CMakeLists.txt). The packages hold the portable program too, so
# that they need no C library newer than 2.34 whichever system built them:
# the packages' description takes its files from the portable build's
# install (package_build_dir); without a portable program the release makes
# no packages.
set(package_build_dir "")
set(packages_why_not "")
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING)
  option(THROVA_PORTABLE_RELEASE "Build the portable Linux program for the release" ON)
  set(portable_binary "")
  if(THROVA_PORTABLE)
    # This build's own program is the portable one.
    set(portable_binary $<TARGET_FILE:throva>)
    set(package_build_dir ${CMAKE_BINARY_DIR})
  elseif(NOT THROVA_PORTABLE_RELEASE)
    set(packages_why_not "the portable build is off (THROVA_PORTABLE_RELEASE=OFF)")
  else()
    include(ExternalProject)
    ExternalProject_Add(throva_portable
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/portable
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTHROVA_PORTABLE=ON -DTHROVA_TESTS=OFF
                 -DTHROVA_WERROR=${THROVA_WERROR}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      EXCLUDE_FROM_ALL ON)
    set(portable_binary ${CMAKE_BINARY_DIR}/portable/throva)
    set(package_build_dir ${CMAKE_BINARY_DIR}/portable)
  endif()
  if(NOT DEFINED windows_binary)
    set(windows_binary "")
  endif()
  # The container image (make image; make release saves it as an OCI
  # archive) holds a static build of its own, made with podman or buildah
  # where either is installed.
  option(THROVA_IMAGE_RELEASE "Build the container image for the release" ON)
  set(static_binary "")
  set(image_tool "")
  if(NOT THROVA_STATIC AND NOT THROVA_PORTABLE)
    find_program(THROVA_PODMAN podman)
    find_program(THROVA_BUILDAH buildah)
    if(THROVA_PODMAN)
      set(image_tool ${THROVA_PODMAN})
    elseif(THROVA_BUILDAH)
      set(image_tool ${THROVA_BUILDAH})
    endif()
    include(ExternalProject)
    ExternalProject_Add(throva_static
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/static
      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DTHROVA_STATIC=ON -DTHROVA_TESTS=OFF
                 -DTHROVA_PORTABLE_RELEASE=OFF -DTHROVA_WERROR=${THROVA_WERROR}
      BUILD_COMMAND ${CMAKE_COMMAND} --build <BINARY_DIR> --target throva
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON
      EXCLUDE_FROM_ALL ON)
    if(THROVA_IMAGE_RELEASE)
      set(static_binary ${CMAKE_BINARY_DIR}/static/throva)
    endif()
    if(image_tool)
      add_custom_target(image
        COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBINARY=${CMAKE_BINARY_DIR}/static/throva
                -DVERSION=${PROJECT_VERSION} -DTOOL=${image_tool}
                -DWORK_DIR=${CMAKE_BINARY_DIR}/image -P ${CMAKE_SOURCE_DIR}/packaging/image.cmake
        USES_TERMINAL)
      add_dependencies(image throva_static)
    else()
      add_custom_target(image
        COMMAND ${CMAKE_COMMAND} -E echo "make image needs podman or buildah: apt-get install podman, then cmake again"
        COMMAND ${CMAKE_COMMAND} -E false)
    endif()
  endif()
  add_custom_target(release
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DOUT_DIR=${CMAKE_BINARY_DIR}/release -DVERSION=${PROJECT_VERSION}
            -DCPACK=${CMAKE_CPACK_COMMAND} -DPORTABLE_BINARY=${portable_binary}
            "-DPACKAGES_WHY_NOT=${packages_why_not}"
            -DWINDOWS_BINARY=${windows_binary} -DSTATIC_BINARY=${static_binary}
            -DIMAGE_TOOL=${image_tool} -P ${CMAKE_SOURCE_DIR}/packaging/release.cmake
    DEPENDS throva
    USES_TERMINAL VERBATIM)
  if(TARGET throva_portable)
    add_dependencies(release throva_portable)
  endif()
  if(image_tool AND static_binary)
    add_dependencies(release throva_static)
  endif()
  if(TARGET throva_windows)
    add_dependencies(release throva_windows)
  endif()
endif()
include(packaging/package.cmake)
