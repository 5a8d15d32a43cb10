# CPack: a binary tarball of the whole installation, and three Debian packages.
#
#   libvarnex<SOVERSION>  the shared library (runtime component)
#   libvarnex-dev         headers, the libvarnex.so link, the CMake package, the
#                         pkg-config file, the section-3 manual pages and the examples
#                         (development component)
#   varnex-tools          the command-line tools and their manual pages (tools component)
#
# Build the packages from a tree configured with -DCMAKE_INSTALL_PREFIX=/usr, so that
# the library lands in the multiarch directory: cpack --config CPackConfig.cmake.
set(CPACK_PACKAGE_NAME varnex)
set(CPACK_PACKAGE_VENDOR "Varnex")
set(CPACK_PACKAGE_CONTACT "Varnex maintainers <maintainers@varnex.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR "TGZ;DEB")
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_IGNORE_FILES "/build.*/" "/\\\\.git/")
set(CPACK_PACKAGE_FILE_NAME "varnex-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")

set(CPACK_COMPONENTS_ALL runtime development tools)
# One tarball holds every component; Debian gets one package per component.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENT_RUNTIME_DISPLAY_NAME "Varnex shared library")
set(CPACK_COMPONENT_DEVELOPMENT_DISPLAY_NAME "Varnex development files")
set(CPACK_COMPONENT_TOOLS_DISPLAY_NAME "Varnex command-line tools")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "TIFF and BigTIFF reading and writing library (shared library)\n Varnex reads and writes TIFF 6.0 and BigTIFF files through the classic TIFF C API.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "TIFF and BigTIFF reading and writing library (development files)\n Headers, the link library, CMake and pkg-config files, manual pages and examples.")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
    "TIFF and BigTIFF reading and writing library (tools)\n Command-line programs built on Varnex, with their manual pages.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://varnex.invalid/")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libvarnex${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libvarnex-dev)
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME varnex-tools)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
# Dependencies between the packages are exact versions of each other; those on system
# libraries come from dpkg-shlibdeps, which also records the library's shlibs file.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The tools need libvarnex, which is not installed on the build machine: shlibdeps
# finds it in the build tree, and the tools package depends on the runtime package.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The runtime package depends on the codec libraries through dpkg-shlibdeps. The development
# files depend on the codec development packages: varnex.pc names their pkg-config modules
# (which pkg-config looks for even without --static), and a static build links them.
if(VARNEX_CODEC_DEB_PACKAGES)
  string(REPLACE ";" ", " CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${VARNEX_CODEC_DEB_PACKAGES}")
endif()
include(CPack)
