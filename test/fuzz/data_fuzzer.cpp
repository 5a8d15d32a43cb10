// libFuzzer entry point: open an input and read its image data.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnex_fuzz::ReadImageData(data, size);
  return 0;
}
