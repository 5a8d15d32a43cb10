/* The library's version text, TIFFLIB_VERSION_STR of tiffvers.h. VARNEX_VERSION comes from the
 * build (the version of the CMake project): the text must name the same version, so that the
 * text and the shared library's version never disagree. */
#include "tiffiop.h"

namespace {

constexpr bool startsWith(const char* s, const char* prefix) {
  return *prefix == '\0' || (*s == *prefix && startsWith(s + 1, prefix + 1));
}

static_assert(startsWith(TIFFLIB_VERSION_STR, "VARNEX, Version " VARNEX_VERSION "\n"),
              "tiffvers.h names another version than the project");

}  // namespace

const char* TIFFGetVersion(void) { return TIFFLIB_VERSION_STR; }
