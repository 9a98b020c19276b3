// encode_wav of the longest dictation: 300 s at 48,000 Hz, 14,400,000 samples.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "voice/capture.h"
#include "voice/wav.h"

namespace {

void BM_EncodeWavLongestDictation(benchmark::State& state) {
    constexpr uint32_t rate = 48000;
    // Buffer of MAX_CAPTURE_SECS times the rate mono samples, filled once outside the timed loop.
    std::vector<int16_t> samples(static_cast<size_t>(vusk::voice::MAX_CAPTURE_SECS) * rate);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<int16_t>(12000.0 * std::sin(static_cast<double>(i) * 0.0576));
    for (auto _ : state) {
        auto wav = vusk::voice::encode_wav(samples, rate);
        // Keeps the encoded result observable so that the encode is not optimised away.
        benchmark::DoNotOptimize(wav);
    }
    // Throughput counts two bytes per 16-bit input sample, not the size of the WAV output.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(samples.size() * 2));
}
BENCHMARK(BM_EncodeWavLongestDictation)->Unit(benchmark::kMillisecond);

void BM_WavDuration(benchmark::State& state) {
    // Encoded once before the loop; only the duration read is timed.
    auto wav = vusk::voice::encode_wav(std::vector<int16_t>(48000), 48000);
    for (auto _ : state) benchmark::DoNotOptimize(vusk::voice::wav_duration_secs(*wav));
}
BENCHMARK(BM_WavDuration);

}  // namespace

BENCHMARK_MAIN();
