# What `cmake --install` puts under the prefix, and the Debian packages that
# `cpack -G DEB` makes of the same files, one per component as Debian splits
# a library: kelvor (the programs), libkelvor1 (the shared library),
# libkelvor-dev (header, .so link, kelvor.pc) and python3-kelvor (the module).
include(GNUInstallDirs)

set(PACKAGE_NAME kelvor)
set(PACKAGE_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${PACKAGE_NAME})
# The programs' files, unless another component is named (lib/CMakeLists.txt).
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME kelvor)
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
# Each of the library's packages carries its copyright and changelog too.
foreach(component libkelvor1 libkelvor_dev python3_kelvor)
  string(REPLACE "_" "-" package ${component})
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL kelvor libkelvor1 libkelvor_dev python3_kelvor)
set(CPACK_PACKAGE_NAME ${PACKAGE_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${PACKAGE_MAINTAINER})
# Each package's description begins with its own synopsis line; CPack's
# summary, which it would put before every one, is left unset.
set(KELVOR_SYNOPSIS "pack files into numbered disk volumes and restore them")
set(CPACK_PACKAGE_DESCRIPTION
    "kelvor packs the files listed in a script into numbered volume files of a\n"
    "target size (VOLARC.0, VOLARC.1, ...), compressing each file or storing it\n"
    "unchanged and splitting a file across two volumes where one is full, and\n"
    "restores them volume by volume or a whole set at once. tosk compresses one\n"
    "file into another with a small sliding-window code and expands it back.\n"
    "Its volume and stream formats are fixed, byte for byte.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_KELVOR_DESCRIPTION
    "${KELVOR_SYNOPSIS}\n${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_KELVOR_PACKAGE_NAME kelvor)
set(CPACK_DEBIAN_KELVOR_PACKAGE_DEPENDS "libkelvor1 (= ${PROJECT_VERSION})")
# The programs came in one package named tosk-kelvor before the library was
# split off: kelvor takes its files over and has apt remove it on upgrade.
set(CPACK_DEBIAN_KELVOR_PACKAGE_REPLACES tosk-kelvor)
set(CPACK_DEBIAN_KELVOR_PACKAGE_CONFLICTS tosk-kelvor)

set(CPACK_DEBIAN_LIBKELVOR1_PACKAGE_NAME libkelvor1)
set(CPACK_DEBIAN_LIBKELVOR1_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_LIBKELVOR1_DESCRIPTION
    "read kelvor volume sets and tosk streams (shared library)\n"
    "libkelvor lists, reads, tests and extracts the sets of volumes kelvor packs,\n"
    "with every safety rule of kelvor x, and compresses and expands tosk streams,\n"
    "in-process: handles per use, errors as codes, nothing printed.")
string(CONCAT CPACK_DEBIAN_LIBKELVOR1_DESCRIPTION ${CPACK_DEBIAN_LIBKELVOR1_DESCRIPTION})
# shlibs from the soname, the symbols file, and ldconfig run by its trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_LIBKELVOR1_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/libkelvor1/symbols
    ${PROJECT_SOURCE_DIR}/packaging/libkelvor1/triggers)
set(CPACK_DEBIAN_LIBKELVOR1_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_LIBKELVOR_DEV_PACKAGE_NAME libkelvor-dev)
set(CPACK_DEBIAN_LIBKELVOR_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LIBKELVOR_DEV_PACKAGE_DEPENDS "libkelvor1 (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_LIBKELVOR_DEV_DESCRIPTION
    "read kelvor volume sets and tosk streams (development files)\n"
    "The header kelvor.h, the link to the shared library and kelvor.pc for\n"
    "pkg-config, to build programs on libkelvor.")
string(CONCAT CPACK_DEBIAN_LIBKELVOR_DEV_DESCRIPTION ${CPACK_DEBIAN_LIBKELVOR_DEV_DESCRIPTION})

set(CPACK_DEBIAN_PYTHON3_KELVOR_PACKAGE_NAME python3-kelvor)
set(CPACK_DEBIAN_PYTHON3_KELVOR_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON3_KELVOR_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON3_KELVOR_PACKAGE_DEPENDS "python3:any, libkelvor1 (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PYTHON3_KELVOR_DESCRIPTION
    "read kelvor volume sets and tosk streams (Python 3 module)\n"
    "kelvor.open(paths) gives the entries of a set, their bytes and their\n"
    "extraction, over libkelvor through the standard library's ctypes.")
string(CONCAT CPACK_DEBIAN_PYTHON3_KELVOR_DESCRIPTION ${CPACK_DEBIAN_PYTHON3_KELVOR_DESCRIPTION})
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
