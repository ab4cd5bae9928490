# Run by cpack in the staging tree before the Debian package is made.
# Compresses the manual pages and the changelog as Debian policy asks (gzip
# -9n: best compression, no name or time stamp, so that two builds give the
# same package), and adds the lintian override for tosk's static linking.
# Each package's tree is a directory of its own (COMPONENT/usr/...).
file(GLOB pages ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/*/share/man/man[13]/*.[13])
file(GLOB changelogs ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/*/share/doc/*/changelog)
if(NOT pages OR NOT changelogs)
  message(FATAL_ERROR "no manual page or changelog under ${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
endif()
foreach(file IN LISTS pages changelogs)
  execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${file}: ${status}")
  endif()
endforeach()

# The share/ directory that holds the programs' pages: <staging>/kelvor/usr/share.
list(FILTER pages INCLUDE REGEX "/man1/")
list(GET pages 0 page)
cmake_path(GET page PARENT_PATH share)
cmake_path(GET share PARENT_PATH share)
cmake_path(GET share PARENT_PATH share)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides/kelvor
     DESTINATION ${share}/lintian/overrides)
