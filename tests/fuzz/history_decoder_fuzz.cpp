// Feeds arbitrary bytes to the entry-list decoder. Whatever it accepts must encode back to exactly
// the bytes it consumed: the count and every length prefix are then what the input said.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "voice/history_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    auto entries = vusk::voice::decode_history(input);
    if (!entries) return 0;
    auto encoded = vusk::voice::encode_history(*entries);
    if (!encoded || encoded->size() > size || std::memcmp(encoded->data(), data, encoded->size()) != 0) std::abort();
    (void)vusk::voice::write_history_json(*entries);
    return 0;
}
