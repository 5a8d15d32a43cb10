// The four layouts of a new file, for tests parameterised over them: classic TIFF or
// BigTIFF, little-endian ("II") or big-endian ("MM").
//
//   class MyTest : public ::testing::TestWithParam<varnex_test::Flavour> {};
//   TEST_P(MyTest, X) { MemStream out; TiffPtr tif(out.Open(GetParam().mode)); ... }
//   INSTANTIATE_TEST_SUITE_P(Flavours, MyTest, ::testing::ValuesIn(varnex_test::kFlavours),
//                            varnex_test::FlavourName);
#ifndef VARNEX_TEST_SUPPORT_FLAVOURS_H
#define VARNEX_TEST_SUPPORT_FLAVOURS_H

#include <gtest/gtest.h>

#include <string>

namespace varnex_test {

struct Flavour {
  const char* name;
  const char* mode;  // "w" and the layout letters
  bool big;
  bool be;
};

inline constexpr Flavour kFlavours[] = {
    {"ClassicLE", "w", false, false},
    {"ClassicBE", "wb", false, true},
    {"BigTiffLE", "w8", true, false},
    {"BigTiffBE", "wb8", true, true},
};

inline std::string FlavourName(const ::testing::TestParamInfo<Flavour>& info) {
  return info.param.name;
}

}  // namespace varnex_test

#endif  // VARNEX_TEST_SUPPORT_FLAVOURS_H
