// A libFuzzer target: AIRLUME_FUZZ_TARGET names the entry (see FuzzEntries.h).
#include "fuzz/FuzzEntries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const TFuzzEntry entry = FuzzEntry(AIRLUME_FUZZ_TARGET);
    entry(data, size);
    return 0;
}
