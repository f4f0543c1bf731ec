# The release, run by `make release` (the build's `release` target) as
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DOUT_DIR=... -DVERSION=...
#         -DCPACK=... -DPORTABLE_BINARY=... -DWINDOWS_BINARY=...
#         -DSTATIC_BINARY=... -DIMAGE_TOOL=... -P release.cmake
# Writes into OUT_DIR: the Debian package and the RPM (CPack, from the
# build's configuration), the portable Linux tarball, the Windows zip, the
# container image as an OCI archive, and SHA256SUMS over them. An artefact
# whose tools are missing here (rpmbuild, the MinGW-w64 build, podman and
# buildah) is left out with a message.
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}/stage")
set(artefacts "")

# The packages.
set(generators DEB)
find_program(RPMBUILD rpmbuild)
if(RPMBUILD)
  list(APPEND generators RPM)
else()
  message(STATUS "rpmbuild missing: no RPM")
endif()
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -G "${generators}"
                        -B "${OUT_DIR}/stage/cpack"
                RESULT_VARIABLE failed OUTPUT_VARIABLE cpack_output ERROR_VARIABLE cpack_output)
if(failed)
  message(FATAL_ERROR "cpack failed:\n${cpack_output}")
endif()
file(GLOB packages "${OUT_DIR}/stage/cpack/*.deb" "${OUT_DIR}/stage/cpack/*.rpm")
foreach(package ${packages})
  file(COPY "${package}" DESTINATION "${OUT_DIR}")
  get_filename_component(name "${package}" NAME)
  list(APPEND artefacts "${name}")
endforeach()

# The portable Linux tarball: one top folder with the program (C++ and GCC
# runtimes linked in), its manual page, a service unit for /usr/local/bin,
# README and LICENSE.
if(PORTABLE_BINARY AND EXISTS "${PORTABLE_BINARY}")
  set(name "throva-${VERSION}-linux-x86_64")
  set(top "${OUT_DIR}/stage/${name}")
  file(MAKE_DIRECTORY "${top}")
  file(COPY "${PORTABLE_BINARY}" "${SOURCE_DIR}/doc/throva.1" "${SOURCE_DIR}/README.md"
            "${SOURCE_DIR}/LICENSE" DESTINATION "${top}")
  execute_process(COMMAND strip "${top}/throva")
  set(THROVA_BINARY /usr/local/bin/throva)
  configure_file("${SOURCE_DIR}/packaging/throva.service.in" "${top}/throva.service" @ONLY)
  # Modes of their own, not the umask's: folders 755, files 644, the
  # program 755.
  execute_process(COMMAND tar --owner=0 --group=0 --numeric-owner --mode=u+rwX,go+rX,go-w -czf "${OUT_DIR}/${name}.tar.gz"
                          "${name}"
                  WORKING_DIRECTORY "${OUT_DIR}/stage" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "tar failed")
  endif()
  list(APPEND artefacts "${name}.tar.gz")
else()
  message(STATUS "no portable build: no Linux tarball")
endif()

# The Windows zip: throva.exe, README and LICENSE with CR LF line ends, and
# the manual page rendered to plain text.
if(WINDOWS_BINARY AND EXISTS "${WINDOWS_BINARY}")
  set(name "throva-${VERSION}-windows-x86_64")
  set(top "${OUT_DIR}/stage/${name}")
  file(MAKE_DIRECTORY "${top}")
  file(COPY "${WINDOWS_BINARY}" DESTINATION "${top}")
  find_program(MINGW_STRIP x86_64-w64-mingw32-strip)
  if(MINGW_STRIP)
    execute_process(COMMAND "${MINGW_STRIP}" "${top}/throva.exe")
  endif()
  execute_process(COMMAND sh -c "LC_ALL=C MANWIDTH=78 man -l -P cat '${SOURCE_DIR}/doc/throva.1' | col -bx"
                  OUTPUT_VARIABLE manual RESULT_VARIABLE failed)
  if(failed OR manual STREQUAL "")
    message(FATAL_ERROR "cannot render the manual page (man, col)")
  endif()
  file(READ "${SOURCE_DIR}/README.md" readme)
  file(READ "${SOURCE_DIR}/LICENSE" licence)
  foreach(text readme licence manual)
    string(REPLACE "\r\n" "\n" ${text} "${${text}}")
    string(REPLACE "\n" "\r\n" ${text} "${${text}}")
  endforeach()
  file(WRITE "${top}/README.txt" "${readme}")
  file(WRITE "${top}/LICENSE.txt" "${licence}")
  file(WRITE "${top}/throva.txt" "${manual}")
  execute_process(COMMAND zip -X -q -r "${OUT_DIR}/${name}.zip" "${name}"
                  WORKING_DIRECTORY "${OUT_DIR}/stage" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "zip failed")
  endif()
  list(APPEND artefacts "${name}.zip")
else()
  message(STATUS "no Windows build: no zip")
endif()

# The container image as an OCI archive (podman load -i), built in a store
# of its own under the stage folder, so the user's images stay as they are.
if(IMAGE_TOOL AND STATIC_BINARY AND EXISTS "${STATIC_BINARY}")
  set(name "throva-${VERSION}-oci.tar")
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE_DIR=${SOURCE_DIR} -DBINARY=${STATIC_BINARY}
                          -DVERSION=${VERSION} -DTOOL=${IMAGE_TOOL} -DWORK_DIR=${OUT_DIR}/stage/image
                          -DSTORAGE=${OUT_DIR}/stage/image/storage -DARCHIVE=${OUT_DIR}/${name}
                          -P "${SOURCE_DIR}/packaging/image.cmake"
                  RESULT_VARIABLE failed OUTPUT_VARIABLE image_output ERROR_VARIABLE image_output)
  # Where the tool cannot work at all here (no user namespace for a user,
  # no subordinate IDs, a sandbox that refuses what the runtime asks), the
  # image is left out with the reason, as where the tool is missing, and
  # its tests say they are skipped; any other failure fails the release.
  string(REGEX MATCH
         "[^\n]*(newuidmap|newgidmap|user namespace|insufficient UIDs|setrlimit|cannot re-exec|Operation not permitted|permission denied)[^\n]*"
         cannot_work "${image_output}")
  if(failed AND cannot_work)
    string(STRIP "${cannot_work}" cannot_work)
    message(STATUS "${IMAGE_TOOL} cannot build images here (${cannot_work}): no OCI image")
  elseif(failed)
    message(FATAL_ERROR "the container image failed:\n${image_output}")
  else()
    list(APPEND artefacts "${name}")
  endif()
elseif(NOT IMAGE_TOOL)
  message(STATUS "podman and buildah missing: no OCI image")
else()
  message(STATUS "no static build: no OCI image")
endif()

set(sums "")
foreach(artefact ${artefacts})
  file(SHA256 "${OUT_DIR}/${artefact}" hash)
  string(APPEND sums "${hash}  ${artefact}\n")
endforeach()
file(WRITE "${OUT_DIR}/SHA256SUMS" "${sums}")
file(REMOVE_RECURSE "${OUT_DIR}/stage")
message(STATUS "Release in ${OUT_DIR}: ${artefacts} SHA256SUMS")
