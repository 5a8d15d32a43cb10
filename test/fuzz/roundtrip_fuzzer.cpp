// libFuzzer entry point: write every readable directory of an input again and compare.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnex_fuzz::RoundTrip(data, size);
  return 0;
}
