/*
 * Checks that flushing a TIFF handle with nothing pending succeeds and writes nothing, first on a
 * read-only handle and then on a new file left untouched.
 */
#include <gtest/gtest.h>

#include "support/diagnostics.h"
#include "support/mem_stream.h"
#include "support/tiff_builder.h"

using namespace varnex_test;

namespace {

class FlushTest : public DiagnosticsTest {};

TEST_F(FlushTest, ReadOnlyHandleHasNothingToFlush) {
  MemStream in(TiffBuilder::SmallStripImage());
  TiffPtr tif(in.Open("r"));
  ASSERT_TRUE(tif);
  const size_t before = in.bytes().size();
  EXPECT_EQ(TIFFFlush(tif.get()), 1);
  EXPECT_EQ(TIFFFlushData(tif.get()), 1);
  EXPECT_EQ(in.bytes().size(), before);
  EXPECT_TRUE(errors().empty());
}

TEST_F(FlushTest, UntouchedNewFileWritesNothingBeyondItsHeader) {
  MemStream out;
  {
    TiffPtr tif(out.Open("w"));
    ASSERT_TRUE(tif);
    EXPECT_EQ(TIFFFlushData(tif.get()), 1);  // no image data written
    EXPECT_EQ(TIFFFlush(tif.get()), 1);      // defaulted directory is not dirty
  }
  // The handle closes with the inner scope, so this size covers closing too; 8 bytes is a classic
  // TIFF header.
  EXPECT_EQ(out.bytes().size(), 8u);
  EXPECT_TRUE(errors().empty());
}

}  // namespace
