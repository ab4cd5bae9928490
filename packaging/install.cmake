# What `cmake --install` puts under the prefix, and the Debian package that
# `cpack -G DEB` makes of the same files.
include(GNUInstallDirs)

set(PACKAGE_NAME tosk-kelvor)
set(PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PACKAGE_NAME})
set(PACKAGE_MAINTAINER "tosk and kelvor developers <maintainers@tosk-kelvor.org>"
    CACHE STRING "Maintainer field of the Debian package")

# kelvor starts the tosk that sits beside it, so both go to the same bin/.
install(TARGETS tosk kelvor RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/man/tosk.1 ${PROJECT_SOURCE_DIR}/man/kelvor.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completion/kelvor
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

configure_file(${PROJECT_SOURCE_DIR}/packaging/changelog.in
               ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/copyright
              ${PROJECT_BINARY_DIR}/packaging/changelog
        DESTINATION ${PACKAGE_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack files into numbered disk volumes and restore them")
set(CPACK_PACKAGE_DESCRIPTION
    "kelvor packs the files listed in a script into numbered volume files of a\n"
    "target size (VOLARC.0, VOLARC.1, ...), compressing each file or storing it\n"
    "unchanged and splitting a file across two volumes where one is full, and\n"
    "restores them volume by volume or a whole set at once. tosk compresses one\n"
    "file into another with a small sliding-window code and expands it back.\n"
    "Its volume and stream formats are fixed, byte for byte.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries kelvor links (libcrypto, libdsk4 for floppy images, libarchive13
# for sets inside archives) come into
# Depends from dpkg-shlibdeps, with the versions the build saw.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS mtools)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Debian wants manual pages and the changelog compressed; a plain install
# keeps them as they are.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/debian_tree.cmake)
include(CPack)
