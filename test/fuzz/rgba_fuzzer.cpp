// libFuzzer entry point: open an input and render its images into RGBA rasters.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnex_fuzz::RenderImages(data, size);
  return 0;
}
