// Any bytes go to the WAV duration reader, which must stay inside them and give a finite,
// non-negative length. The same bytes, read as a sample rate and samples, must survive a round trip
// through encode_wav with the exact duration.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "voice/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    double secs = vusk::voice::wav_duration_secs(std::span(data, size));
    if (!std::isfinite(secs) || secs < 0) std::abort();

    if (size >= 4) {
        uint32_t rate;
        std::memcpy(&rate, data, 4);
        if (rate == 0) rate = 1;
        std::vector<int16_t> samples((size - 4) / 2);
        if (!samples.empty()) std::memcpy(samples.data(), data + 4, samples.size() * 2);
        auto wav = vusk::voice::encode_wav(samples, rate);
        if (!wav) std::abort();
        if (vusk::voice::wav_duration_secs(*wav) != static_cast<double>(samples.size()) / rate) std::abort();
    }
    return 0;
}
