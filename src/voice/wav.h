#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vusk::voice {

// One complete RIFF/WAVE file in memory.
using WavBytes = std::vector<uint8_t>;

// Mono 16-bit PCM at `sample_rate`: a 44-byte header, then the samples little-endian. Fails only
// when the samples do not fit a WAV file's 32-bit lengths or memory runs out. Any thread.
std::expected<WavBytes, std::string> encode_wav(std::span<const int16_t> samples, uint32_t sample_rate);

// The audio's length in seconds as the header gives it: the data chunk's sample count divided by
// the channel count (whole frames), over the sample rate. 0 when the header cannot be read.
// Takes any bytes; reads only what lies inside them.
double wav_duration_secs(std::span<const uint8_t> wav);

}  // namespace vusk::voice
