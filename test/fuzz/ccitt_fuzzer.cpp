// libFuzzer entry point: decode CCITT fax data of any scheme, options and fill order.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  varnex_fuzz::DecodeFax(data, size);
  return 0;
}
