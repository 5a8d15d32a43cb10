// libFuzzer entry point: open an input and walk every directory.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnex_fuzz::WalkDirectories(data, size);
  return 0;
}
