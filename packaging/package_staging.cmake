# Run by CPack on its staging directory before it builds the Debian
# package: compresses the manual page and adds the copyright file and the
# changelog, compressed, as Debian's policy asks (gzip -9n: no name or time
# stamp, so the package is reproducible).
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY "${CPACK_THROVA_PACKAGING_DIR}/copyright" DESTINATION "${doc}")
file(COPY "${CPACK_THROVA_PACKAGING_DIR}/changelog" DESTINATION "${doc}")
foreach(file "${root}/share/man/man1/throva.1" "${doc}/changelog")
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
message(STATUS "Package files: ${staged}")
