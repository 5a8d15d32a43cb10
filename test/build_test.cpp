// The library links and reports its version; the public headers compile as C++.
#include <gtest/gtest.h>

#include <cstring>

#include "tiffio.h"

TEST(Build, VersionTextStartsWithLibraryName) {
  const char* version = TIFFGetVersion();
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::strncmp(version, "VARNEX, Version 4.1.0\n", 22), 0);
}
