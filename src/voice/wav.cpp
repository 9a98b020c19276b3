/*
 * Writes mono 16-bit PCM as an in-memory WAV file and reads a clip's length back from any
 * RIFF/WAVE bytes. The little-endian put and get helpers are shared by both directions. encode_wav
 * always writes a fixed 44-byte layout. wav_duration_secs walks the chunks of arbitrary input and
 * answers 0 for anything it cannot follow.
 */
#include "voice/wav.h"

#include <cstring>
#include <limits>
#include <new>
#include <optional>

namespace vusk::voice {

namespace {

// 12 bytes of RIFF header, 24 of the "fmt " chunk and 8 of the "data" chunk header.
constexpr size_t WAV_HEADER_LEN = 44;

void put_u16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Both bytes are promoted to int before the shift, so the high byte is not lost.
uint16_t get_u16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

uint32_t get_u32(const uint8_t* at) {
    return uint32_t{at[0]} | uint32_t{at[1]} << 8 | uint32_t{at[2]} << 16 | uint32_t{at[3]} << 24;
}

// Compares only the four tag bytes; the literal's terminating NUL is ignored.
bool tag_is(const uint8_t* at, const char (&tag)[5]) { return std::memcmp(at, tag, 4) == 0; }

}  // namespace

std::expected<WavBytes, std::string> encode_wav(std::span<const int16_t> samples, uint32_t sample_rate) {
    // The RIFF length (36 + data) must fit 32 bits.
    constexpr uint64_t max_data_len = std::numeric_limits<uint32_t>::max() - (WAV_HEADER_LEN - 8);
    // max_data_len is 4294967295 - 36 = 4294967259, so the RIFF length 36 + data cannot wrap.
    if (uint64_t{samples.size()} * 2 > max_data_len)
        return std::unexpected("WAV sample: too many samples for a WAV file");
    // Same arithmetic as a 32-bit header field; a rate above 2^31 Hz wraps rather than failing.
    uint32_t byte_rate = sample_rate * 2;

    WavBytes wav;
    try {
        // The size check above bounds this allocation request; only memory can fail here.
        wav.resize(WAV_HEADER_LEN + samples.size() * 2);
    } catch (const std::bad_alloc&) {
        return std::unexpected("WAV writer: out of memory");
    }
    uint8_t* h = wav.data();
    std::memcpy(h + 0, "RIFF", 4);
    // The two length fields are written as 0 here and filled in once the samples are in place.
    put_u32(h + 4, 0);
    std::memcpy(h + 8, "WAVE", 4);
    std::memcpy(h + 12, "fmt ", 4);
    put_u32(h + 16, 16);
    put_u16(h + 20, 1);  // PCM
    put_u16(h + 22, 1);  // mono
    put_u32(h + 24, sample_rate);
    put_u32(h + 28, byte_rate);
    put_u16(h + 32, 2);   // bytes per frame
    put_u16(h + 34, 16);  // bits per sample
    std::memcpy(h + 36, "data", 4);
    put_u32(h + 40, 0);

    uint8_t* out = h + WAV_HEADER_LEN;
    for (int16_t s : samples) {
        put_u16(out, static_cast<uint16_t>(s));
        out += 2;
    }

    // 16000 samples give data_len 32000 and a RIFF length of 32036; the check at the top keeps
    // this cast exact.
    auto data_len = static_cast<uint32_t>(samples.size() * 2);
    put_u32(h + 4, 36 + data_len);
    put_u32(h + 40, data_len);
    return wav;
}

double wav_duration_secs(std::span<const uint8_t> wav) {
    // Anything shorter than the 12-byte RIFF/WAVE preamble, or with other tags, has no readable
    // header.
    if (wav.size() < 12 || !tag_is(wav.data(), "RIFF") || !tag_is(wav.data() + 8, "WAVE")) return 0.0;

    struct Format {
        uint16_t channels;
        uint32_t sample_rate;
        uint16_t bits_per_sample;
    };
    std::optional<Format> format;

    // Walk the chunks; "fmt " must come before "data", as every writer puts it.
    size_t pos = 12;
    // At least one 8-byte chunk header must remain; pos never passes the end because next is
    // checked first.
    while (wav.size() - pos >= 8) {
        const uint8_t* chunk = wav.data() + pos;
        uint32_t len = get_u32(chunk + 4);
        size_t body = pos + 8;
        if (tag_is(chunk, "fmt ")) {
            // Channels sit at offset 2 of the body, the rate at 4 and bits per sample at 14. A
            // later "fmt " chunk replaces an earlier one.
            if (len < 16 || wav.size() - body < 16) return 0.0;
            const uint8_t* f = wav.data() + body;
            format = Format{get_u16(f + 2), get_u32(f + 4), get_u16(f + 14)};
        } else if (tag_is(chunk, "data")) {
            // Rejecting zeros keeps every division below defined.
            if (!format || format->channels == 0 || format->sample_rate == 0 || format->bits_per_sample == 0)
                return 0.0;
            // Bit depth is rounded up to whole bytes: 16 bits give 2 and 24 give 3. A 32000-byte
            // mono chunk at 16000 Hz gives 16000 samples, which is 1.0 s. The data length is taken
            // from the header, not from the bytes present.
            uint64_t bytes_per_sample = (format->bits_per_sample + 7u) / 8u;
            uint64_t samples = len / bytes_per_sample;
            uint64_t frames = samples / format->channels;
            return static_cast<double>(frames) / static_cast<double>(format->sample_rate);
        }
        // Chunks are padded to an even length.
        uint64_t next = uint64_t{body} + len + (len & 1u);
        if (next > wav.size()) return 0.0;
        pos = static_cast<size_t>(next);
    }
    // No "data" chunk was found before the bytes ran out.
    return 0.0;
}

}  // namespace vusk::voice
