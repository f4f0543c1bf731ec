# The container image (make image, and make release's OCI archive), run as
#   cmake -DSOURCE_DIR=... -DBINARY=... -DVERSION=... -DTOOL=... -DWORK_DIR=...
#         [-DSTORAGE=...] [-DARCHIVE=...] -P image.cmake
# (release.cmake runs it so). BINARY is the static program, TOOL podman
# or buildah. The image is built from
# packaging/image/Containerfile in a context staged under WORK_DIR (the
# program stripped, packaging/image/rootfs beside it) and tagged
# localhost/throva:VERSION and localhost/throva:latest. With STORAGE it goes
# into a store of its own in that folder (vfs: plain files, removed with
# the folder) instead of the user's; with ARCHIVE it is then saved there as
# an OCI archive (podman load takes it).
foreach(variable SOURCE_DIR BINARY VERSION TOOL WORK_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "image.cmake needs ${variable}")
  endif()
endforeach()
if(NOT EXISTS "${BINARY}")
  message(FATAL_ERROR "no static program at ${BINARY}")
endif()

set(context "${WORK_DIR}/context")
file(REMOVE_RECURSE "${context}")
file(MAKE_DIRECTORY "${context}/rootfs/usr/bin")
file(COPY "${SOURCE_DIR}/packaging/image/Containerfile" DESTINATION "${context}")
# Modes of their own: not whatever the checkout's umask left.
file(COPY "${SOURCE_DIR}/packaging/image/rootfs/etc" DESTINATION "${context}/rootfs"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                           WORLD_READ WORLD_EXECUTE)
execute_process(COMMAND strip -o "${context}/rootfs/usr/bin/throva" "${BINARY}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot strip ${BINARY}")
endif()
file(CHMOD "${context}/rootfs/usr/bin/throva"
     PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                 WORLD_EXECUTE)

set(tool "${TOOL}")
get_filename_component(tool_name "${TOOL}" NAME)
# The store's run folder holds sockets, so podman refuses one whose path is
# longer than 50 characters: it goes into a short folder of its own in /tmp,
# whatever the depth of the build folder, and is removed when done.
set(runroot "")
if(STORAGE)
  execute_process(COMMAND mktemp -d /tmp/throva-run-XXXXXX RESULT_VARIABLE failed
                  OUTPUT_VARIABLE runroot OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(failed)
    message(FATAL_ERROR "cannot make a run folder for the image's store in /tmp")
  endif()
  list(APPEND tool --root "${STORAGE}/root" --runroot "${runroot}" --storage-driver vfs)
  if(tool_name STREQUAL "podman")
    list(APPEND tool --tmpdir "${STORAGE}/tmp")
  endif()
endif()
function(fail text)
  if(runroot)
    file(REMOVE_RECURSE "${runroot}")
  endif()
  message(FATAL_ERROR "${text}")
endfunction()
set(tag "localhost/throva:${VERSION}")
execute_process(COMMAND ${tool} build --format oci --layers=false --build-arg "VERSION=${VERSION}"
                        -t "${tag}" -t localhost/throva:latest
                        -f "${context}/Containerfile" "${context}"
                RESULT_VARIABLE failed OUTPUT_VARIABLE build_output ERROR_VARIABLE build_output)
if(failed)
  fail("${tool_name} build failed:\n${build_output}")
endif()

if(ARCHIVE)
  file(REMOVE "${ARCHIVE}")
  if(tool_name STREQUAL "buildah")
    set(save ${tool} push "${tag}" "oci-archive:${ARCHIVE}:${tag}")
  else()
    set(save ${tool} save --format oci-archive -o "${ARCHIVE}" "${tag}")
  endif()
  execute_process(COMMAND ${save} RESULT_VARIABLE failed OUTPUT_VARIABLE save_output
                  ERROR_VARIABLE save_output)
  if(failed)
    fail("cannot save the image as ${ARCHIVE}:\n${save_output}")
  endif()
endif()
file(REMOVE_RECURSE "${context}")
if(runroot)
  file(REMOVE_RECURSE "${runroot}")
endif()
message(STATUS "Image ${tag} (${tool_name})")
