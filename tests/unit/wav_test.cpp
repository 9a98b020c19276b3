/*
 * Tests three things. The WAV encoder writes a 44-byte mono 16-bit PCM header followed by
 * little-endian samples. The duration reader finds "fmt " and "data" among other chunks and
 * returns 0 for headers it cannot read. The base64 encoder uses padding.
 */
#include "voice/wav.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/base64.h"

using namespace vusk;

namespace {

// Takes ints so the expected tables can mix characters and numbers; each value is narrowed to its
// low byte.
std::vector<uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Writes v little-endian over four existing bytes starting at `at`, so at + 4 must not exceed the
// size.
void put_u32(std::vector<uint8_t>& wav, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) wav[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(EncodeWav, WritesTheExactHeaderAndLittleEndianSamples) {
    std::vector<int16_t> samples{0, 1, -1, 32767, -32768};
    auto wav = voice::encode_wav(samples, 16000);
    ASSERT_TRUE(wav) << wav.error();
    // Byte rate is 16000 Hz × 2 bytes = 32000, which is 0x7D00 little-endian. The data length is 5
    // samples × 2 bytes = 10.
    auto expected = bytes({
        'R',  'I',  'F',  'F',  46,   0,    0,    0,    // 36 + 10 data bytes
        'W',  'A',  'V',  'E',  'f',  'm',  't',  ' ',  //
        16,   0,    0,    0,    1,    0,    1,    0,    // fmt length, PCM, mono
        0x80, 0x3E, 0,    0,                            // 16000 Hz
        0x00, 0x7D, 0,    0,                            // 32000 bytes per second
        2,    0,    16,   0,                            // frame size, bits
        'd',  'a',  't',  'a',  10,   0,    0,    0,    //
        0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x80,
    });
    EXPECT_EQ(*wav, expected);
}

TEST(EncodeWav, NoSamplesGiveABare44ByteFile) {
    auto wav = voice::encode_wav({}, 48000);
    ASSERT_TRUE(wav);
    ASSERT_EQ(wav->size(), 44u);
    // Byte 4 is the low byte of the RIFF size, 36 plus zero data bytes. Byte 40 is the low byte of
    // the data length.
    EXPECT_EQ((*wav)[4], 36);
    EXPECT_EQ((*wav)[40], 0);
    EXPECT_DOUBLE_EQ(voice::wav_duration_secs(*wav), 0.0);
}

TEST(WavDuration, ReadsOurOwnFiles) {
    // 72000 samples / 48000 Hz = 1.5 s.
    std::vector<int16_t> samples(72000, 7);  // 1.5 s at 48 kHz
    auto wav = voice::encode_wav(samples, 48000);
    ASSERT_TRUE(wav);
    EXPECT_DOUBLE_EQ(voice::wav_duration_secs(*wav), 1.5);
}

TEST(WavDuration, CountsWholeFramesOfOtherLayouts) {
    // Stereo 16-bit at 8 kHz with an extra chunk before "fmt " and an odd-length one before "data".
    std::vector<uint8_t> wav = bytes({'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'});
    auto append = [&](std::initializer_list<int> b) { wav.insert(wav.end(), b.begin(), b.end()); };
    append({'J', 'U', 'N', 'K', 2, 0, 0, 0, 9, 9});
    // 0x1F40 is 8000 Hz, with 2 channels and 4 bytes per frame.
    append({'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0, 2, 0, 0x40, 0x1F, 0, 0, 0, 0x7D, 0, 0, 4, 0, 16, 0});
    // An odd length of 3 is followed by one pad byte; the 2.0 s result depends on the reader
    // skipping that pad before "data".
    append({'L', 'I', 'S', 'T', 3, 0, 0, 0, 1, 2, 3, 0});
    append({'d', 'a', 't', 'a', 0, 0, 0, 0});
    // 64002 bytes / 4 per frame = 16000 whole frames; the 2 leftover bytes are dropped, and 16000
    // / 8000 Hz = 2.0 s.
    put_u32(wav, wav.size() - 4, 16000 * 4 + 2);  // 16,000 frames and half a frame
    wav.resize(wav.size() + 16000 * 4 + 2);
    EXPECT_DOUBLE_EQ(voice::wav_duration_secs(wav), 2.0);
}

TEST(WavDuration, UnreadableHeadersGiveZero) {
    auto good = voice::encode_wav(std::vector<int16_t>(8000), 8000);
    ASSERT_TRUE(good);
    // Each case copies the valid file and overwrites one 32-bit field, so only that field is
    // wrong.
    auto with = [&](size_t at, uint32_t v) {
        auto copy = *good;
        put_u32(copy, at, v);
        return copy;
    };
    auto zero_channels = *good;
    // Offset 22 is the channel count; zero channels would leave no frame size to divide by.
    zero_channels[22] = 0;
    std::vector<std::vector<uint8_t>> cases{
        {},
        std::vector<uint8_t>(good->begin(), good->begin() + 30),  // cut inside "fmt "
        with(0, 0x46464952 + 1),                                  // not "RIFF"
        with(8, 0),                                               // not "WAVE"
        with(24, 0),                                              // zero sample rate
        zero_channels,
        with(16, 0xFFFFFFF0),  // a chunk length running past the end
    };
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_DOUBLE_EQ(voice::wav_duration_secs(cases[i]), 0.0) << "case " << i;
}

// "+/+/" checks the two non-alphanumeric characters of the alphabet. A trailing group of one byte
// gets "==" and one of two bytes gets "=".
TEST(Base64, EncodesWithTheStandardAlphabetAndPadding) {
    struct Case {
        std::string in, out;
    };
    std::vector<Case> cases{{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
                            {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff\xbf", "+/+/"}};
    for (const auto& c : cases) {
        std::vector<uint8_t> in(c.in.begin(), c.in.end());
        EXPECT_EQ(support::base64_encode(in), c.out) << c.in;
    }
}
