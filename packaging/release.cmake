# The release, run by `make release` (the build's `release` target) as
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DOUT_DIR=... -DVERSION=...
#         -DCPACK=... -DPORTABLE_BINARY=... -DPACKAGES_WHY_NOT=...
#         -DWINDOWS_BINARY=... -DSTATIC_BINARY=... -DIMAGE_TOOL=...
#         -P release.cmake
# Writes into OUT_DIR: the Debian package and the RPM (CPack, from the
# build's configuration: the portable program's files), the portable Linux
# tarball, the Windows zip, the container image as an OCI archive, and
# SHA256SUMS over them. An artefact that cannot be made here (its tools are
# missing, its build is off, podman cannot work here) is left out with a
# message, and with its reason in BUILD_DIR/release-left-out, a line
# "<artefact>: <reason>" each (deb, rpm, tarball, zip, oci), which the
# tests of that artefact give as the reason they are skipped.
file(REMOVE_RECURSE "${OUT_DIR}")
file(MAKE_DIRECTORY "${OUT_DIR}/stage")
set(artefacts "")
set(left_out_file "${BUILD_DIR}/release-left-out")
file(WRITE "${left_out_file}" "")
function(leave_out artefact what why)
  message(STATUS "${why}: no ${what}")
  file(APPEND "${left_out_file}" "${artefact}: ${why}\n")
endfunction()

# The packages, from the portable program only.
if(PACKAGES_WHY_NOT)
  leave_out(deb "Debian package" "${PACKAGES_WHY_NOT}")
  leave_out(rpm RPM "${PACKAGES_WHY_NOT}")
else()
  set(generators DEB)
  find_program(RPMBUILD rpmbuild)
  if(RPMBUILD)
    list(APPEND generators RPM)
  else()
    leave_out(rpm RPM "rpmbuild was missing when the release was made")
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
endif()

# The portable Linux tarball: one top folder with the program (C++ and GCC
# runtimes linked in), its manual page, a service unit for /usr/local/bin,
# README, the guides it links to (in doc/) and LICENSE.
if(PORTABLE_BINARY AND EXISTS "${PORTABLE_BINARY}")
  set(name "throva-${VERSION}-linux-x86_64")
  set(top "${OUT_DIR}/stage/${name}")
  file(MAKE_DIRECTORY "${top}")
  file(COPY "${PORTABLE_BINARY}" "${SOURCE_DIR}/doc/throva.1" "${SOURCE_DIR}/README.md"
            "${SOURCE_DIR}/LICENSE" DESTINATION "${top}")
  file(COPY "${SOURCE_DIR}/doc/user-guide.md" "${SOURCE_DIR}/doc/developer-guide.md"
       DESTINATION "${top}/doc")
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
  leave_out(tarball "Linux tarball" "the portable build is off (THROVA_PORTABLE_RELEASE=OFF)")
endif()

# The Windows zip: throva.exe, README, the guides it links to and LICENSE
# with CR LF line ends, and the manual page rendered to plain text.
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
  file(READ "${SOURCE_DIR}/doc/user-guide.md" user_guide)
  file(READ "${SOURCE_DIR}/doc/developer-guide.md" developer_guide)
  foreach(text readme licence manual user_guide developer_guide)
    string(REPLACE "\r\n" "\n" ${text} "${${text}}")
    string(REPLACE "\n" "\r\n" ${text} "${${text}}")
  endforeach()
  file(WRITE "${top}/README.txt" "${readme}")
  file(WRITE "${top}/LICENSE.txt" "${licence}")
  file(WRITE "${top}/throva.txt" "${manual}")
  # README's links name the guides by these paths.
  file(WRITE "${top}/doc/user-guide.md" "${user_guide}")
  file(WRITE "${top}/doc/developer-guide.md" "${developer_guide}")
  execute_process(COMMAND zip -X -q -r "${OUT_DIR}/${name}.zip" "${name}"
                  WORKING_DIRECTORY "${OUT_DIR}/stage" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "zip failed")
  endif()
  list(APPEND artefacts "${name}.zip")
else()
  leave_out(zip "Windows zip" "no Windows build (THROVA_WINDOWS off, or x86_64-w64-mingw32-g++-posix missing \
when the build was configured)")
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
    get_filename_component(tool "${IMAGE_TOOL}" NAME)
    leave_out(oci "OCI image" "${tool} cannot build images here (${cannot_work})")
  elseif(failed)
    message(FATAL_ERROR "the container image failed:\n${image_output}")
  else()
    list(APPEND artefacts "${name}")
  endif()
elseif(NOT IMAGE_TOOL)
  leave_out(oci "OCI image" "podman and buildah were missing when the build was configured")
else()
  leave_out(oci "OCI image" "the image's static build is off (THROVA_IMAGE_RELEASE=OFF)")
endif()

set(sums "")
foreach(artefact ${artefacts})
  file(SHA256 "${OUT_DIR}/${artefact}" hash)
  string(APPEND sums "${hash}  ${artefact}\n")
endforeach()
file(WRITE "${OUT_DIR}/SHA256SUMS" "${sums}")
file(REMOVE_RECURSE "${OUT_DIR}/stage")
message(STATUS "Release in ${OUT_DIR}: ${artefacts} SHA256SUMS")
