# Run by CPack on its staging directory before it builds a package:
# compresses the manual page, and adds the documents: README and the
# guides it links to and, for the
# Debian package, the copyright file and the changelog, compressed, as
# Debian's policy asks (gzip -9n: no name or time stamp, so the package is
# reproducible); for the RPM, LICENSE.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT EXISTS "${root}")
  # The RPM generator stages under a directory of its own.
  file(GLOB_RECURSE units LIST_DIRECTORIES false "${CPACK_TEMPORARY_DIRECTORY}/*/throva.service")
  list(GET units 0 unit)
  get_filename_component(root "${unit}/../../../.." ABSOLUTE)
endif()
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY "${CPACK_THROVA_SOURCE_DIR}/README.md" DESTINATION "${doc}")
# The two guides README links to, where its links point: doc/ beside it.
file(COPY "${CPACK_THROVA_SOURCE_DIR}/doc/user-guide.md" "${CPACK_THROVA_SOURCE_DIR}/doc/developer-guide.md"
     DESTINATION "${doc}/doc")
set(compress "${root}/share/man/man1/throva.1")
if(CPACK_GENERATOR STREQUAL "RPM")
  file(COPY "${CPACK_THROVA_SOURCE_DIR}/LICENSE" DESTINATION "${doc}")
else()
  file(COPY "${CPACK_THROVA_PACKAGING_DIR}/copyright" DESTINATION "${doc}")
  file(COPY "${CPACK_THROVA_PACKAGING_DIR}/changelog" DESTINATION "${doc}")
  list(APPEND compress "${doc}/changelog")
endif()
foreach(file ${compress})
  execute_process(COMMAND gzip -9nf "${file}" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip ${file} failed")
  endif()
endforeach()
# Modes of their own, not whatever the umask of the build left: folders
# 755, files 644, the program 755.
execute_process(COMMAND chmod -R u+rwX,go+rX,go-w "${root}/.." RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "chmod of the staged files failed")
endif()
file(GLOB_RECURSE staged LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
message(STATUS "Package files (${CPACK_GENERATOR}): ${staged}")
