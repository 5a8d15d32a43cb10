# Compression schemes beyond None and LZW: one option per scheme, VARNEX_WITH_<SCHEME>, whose
# default is VARNEX_CODECS_DEFAULT (ON): -DVARNEX_CODECS_DEFAULT=OFF builds without every
# optional scheme but those turned on one by one. A scheme that is on compiles its sources
# into the library, defines VARNEX_HAVE_<SCHEME> for the library and the unit tests, and links
# the libraries it needs as private dependencies. A scheme that is off keeps the
# not-configured behaviour of the codec table.
#
# varnex_codec(<SCHEME> SOURCES <file>... [DEPENDS <dependency>...] [DESCRIPTION <text>])
#
# Each dependency is declared once with varnex_codec_dependency() and looked up only when a
# scheme that needs it is on; a missing one stops the configuration with the Debian package
# to install and the option that turns the scheme off.
#
# Results, read by the top-level CMakeLists.txt and the packaging files:
#   VARNEX_CODEC_SOURCES      sources of every scheme that is on
#   VARNEX_CODEC_ALL_SOURCES  sources of every scheme, on or off (for the listing check)
#   VARNEX_CODEC_DEFINITIONS  VARNEX_HAVE_<SCHEME> of every scheme that is on
#   VARNEX_CODEC_TARGETS      imported targets of the libraries they need
#   VARNEX_CODEC_PC_MODULES   their pkg-config modules (Requires.private of varnex.pc)
#   VARNEX_CODEC_PC_LIBS      -l flags of those without a pkg-config module (Libs.private)
#   VARNEX_CODEC_DEPS         the names of the libraries (Varnex::dep::<name>)
#   VARNEX_CODEC_DEB_PACKAGES their Debian development packages
#   VARNEX_CODEC_CONFIGURED   the schemes that are on

option(VARNEX_CODECS_DEFAULT "Default of every VARNEX_WITH_<SCHEME> option" ON)

set(VARNEX_CODEC_SOURCES "")
set(VARNEX_CODEC_ALL_SOURCES "")
set(VARNEX_CODEC_DEFINITIONS "")
set(VARNEX_CODEC_TARGETS "")
set(VARNEX_CODEC_PC_MODULES "")
set(VARNEX_CODEC_PC_LIBS "")
set(VARNEX_CODEC_DEPS "")
set(VARNEX_CODEC_DEB_PACKAGES "")
set(VARNEX_CODEC_CONFIGURED "")

find_package(PkgConfig QUIET)

# varnex_codec_dependency(<name> HEADER <header> LIBRARY <library> PKGCONFIG <module>
#                         DEBIAN <package>)
# Records how to find one library; the lookup happens in varnex_codec().
function(varnex_codec_dependency name)
  cmake_parse_arguments(arg "" "HEADER;LIBRARY;PKGCONFIG;DEBIAN" "" ${ARGN})
  set(VARNEX_DEP_${name}_HEADER "${arg_HEADER}" PARENT_SCOPE)
  set(VARNEX_DEP_${name}_LIBRARY "${arg_LIBRARY}" PARENT_SCOPE)
  set(VARNEX_DEP_${name}_PKGCONFIG "${arg_PKGCONFIG}" PARENT_SCOPE)
  set(VARNEX_DEP_${name}_DEBIAN "${arg_DEBIAN}" PARENT_SCOPE)
endfunction()

# Finds a declared dependency once and makes the imported target Varnex::dep::<name>.
function(varnex_find_codec_dependency name scheme)
  if(TARGET Varnex::dep::${name})
    return()
  endif()
  find_path(VARNEX_${name}_INCLUDE_DIR ${VARNEX_DEP_${name}_HEADER})
  find_library(VARNEX_${name}_LIBRARY NAMES ${VARNEX_DEP_${name}_LIBRARY})
  if(NOT VARNEX_${name}_INCLUDE_DIR OR NOT VARNEX_${name}_LIBRARY)
    message(FATAL_ERROR
      "${scheme} compression needs ${name} (${VARNEX_DEP_${name}_HEADER}, "
      "lib${VARNEX_DEP_${name}_LIBRARY}), which was not found. Install the Debian package "
      "${VARNEX_DEP_${name}_DEBIAN} (apt-get install ${VARNEX_DEP_${name}_DEBIAN}), "
      "or configure with -DVARNEX_WITH_${scheme}=OFF to build without ${scheme}.")
  endif()
  add_library(Varnex::dep::${name} UNKNOWN IMPORTED GLOBAL)
  set_target_properties(Varnex::dep::${name} PROPERTIES
    IMPORTED_LOCATION "${VARNEX_${name}_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${VARNEX_${name}_INCLUDE_DIR}")
endfunction()

macro(varnex_codec scheme)
  cmake_parse_arguments(vxc "" "DESCRIPTION" "SOURCES;DEPENDS" ${ARGN})
  option(VARNEX_WITH_${scheme} "Build ${scheme} compression (${vxc_DESCRIPTION})"
         ${VARNEX_CODECS_DEFAULT})
  list(APPEND VARNEX_CODEC_ALL_SOURCES ${vxc_SOURCES})
  if(VARNEX_WITH_${scheme})
    foreach(dep IN LISTS vxc_DEPENDS)
      varnex_find_codec_dependency(${dep} ${scheme})
      list(APPEND VARNEX_CODEC_TARGETS Varnex::dep::${dep})
      list(APPEND VARNEX_CODEC_DEPS ${dep})
      if(VARNEX_DEP_${dep}_PKGCONFIG)
        list(APPEND VARNEX_CODEC_PC_MODULES ${VARNEX_DEP_${dep}_PKGCONFIG})
      else()
        list(APPEND VARNEX_CODEC_PC_LIBS -l${VARNEX_DEP_${dep}_LIBRARY})
      endif()
      list(APPEND VARNEX_CODEC_DEB_PACKAGES ${VARNEX_DEP_${dep}_DEBIAN})
    endforeach()
    list(APPEND VARNEX_CODEC_SOURCES ${vxc_SOURCES})
    list(APPEND VARNEX_CODEC_DEFINITIONS VARNEX_HAVE_${scheme})
    list(APPEND VARNEX_CODEC_CONFIGURED ${scheme})
    list(REMOVE_DUPLICATES VARNEX_CODEC_TARGETS)
    list(REMOVE_DUPLICATES VARNEX_CODEC_DEPS)
    list(REMOVE_DUPLICATES VARNEX_CODEC_PC_MODULES)
    list(REMOVE_DUPLICATES VARNEX_CODEC_PC_LIBS)
    list(REMOVE_DUPLICATES VARNEX_CODEC_DEB_PACKAGES)
  endif()
endmacro()

# ---- The libraries the schemes are built on ----
varnex_codec_dependency(libdeflate HEADER libdeflate.h LIBRARY deflate PKGCONFIG libdeflate
                        DEBIAN libdeflate-dev)
varnex_codec_dependency(zlib HEADER zlib.h LIBRARY z PKGCONFIG zlib DEBIAN zlib1g-dev)
varnex_codec_dependency(libjpeg HEADER jpeglib.h LIBRARY jpeg PKGCONFIG libjpeg
                        DEBIAN libjpeg62-turbo-dev)
varnex_codec_dependency(libzstd HEADER zstd.h LIBRARY zstd PKGCONFIG libzstd DEBIAN libzstd-dev)
varnex_codec_dependency(liblzma HEADER lzma.h LIBRARY lzma PKGCONFIG liblzma DEBIAN liblzma-dev)
varnex_codec_dependency(libwebp HEADER webp/decode.h LIBRARY webp PKGCONFIG libwebp
                        DEBIAN libwebp-dev)
varnex_codec_dependency(liblerc HEADER Lerc_c_api.h LIBRARY Lerc PKGCONFIG Lerc DEBIAN liblerc-dev)
varnex_codec_dependency(libjbig HEADER jbig.h LIBRARY jbig DEBIAN libjbig-dev)

# ---- The schemes ----
# Each scheme adds its varnex_codec() call here, e.g.
#   varnex_codec(DEFLATE DESCRIPTION "Deflate, 8 and 32946" SOURCES src/codecs/tif_zip.cpp
#                DEPENDS libdeflate zlib)
varnex_codec(CCITT DESCRIPTION "CCITT fax, 2, 3, 4 and 32771" SOURCES src/codecs/tif_fax3.cpp)
varnex_codec(PACKBITS DESCRIPTION "PackBits, 32773" SOURCES src/codecs/tif_packbits.cpp)
varnex_codec(JPEG DESCRIPTION "JPEG, 7" SOURCES src/codecs/tif_jpeg.cpp src/codecs/tif_jpeg_common.cpp
             DEPENDS libjpeg)
varnex_codec(OJPEG DESCRIPTION "old-style JPEG, 6, decoding only" SOURCES src/codecs/tif_ojpeg.cpp
             DEPENDS libjpeg)
varnex_codec(DEFLATE DESCRIPTION "Deflate, 8 and 32946" SOURCES src/codecs/tif_zip.cpp
             DEPENDS libdeflate zlib)
varnex_codec(WEBP DESCRIPTION "WebP, 50001" SOURCES src/codecs/tif_webp.cpp DEPENDS libwebp)
varnex_codec(LERC DESCRIPTION "LERC, 34887, with Deflate or ZSTD wrapping"
             SOURCES src/codecs/tif_lerc.cpp DEPENDS liblerc libdeflate libzstd)
varnex_codec(ZSTD DESCRIPTION "Zstandard, 50000" SOURCES src/codecs/tif_zstd.cpp DEPENDS libzstd)
varnex_codec(LZMA DESCRIPTION "LZMA2 in .xz, 34925" SOURCES src/codecs/tif_lzma.cpp
             DEPENDS liblzma)
varnex_codec(JBIG DESCRIPTION "ISO JBIG, 34661" SOURCES src/codecs/tif_jbig.cpp DEPENDS libjbig)
