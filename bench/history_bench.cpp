// The cost of a history append next to the key derivations it is made of.
#include <benchmark/benchmark.h>

#include "fakes/fake_app.h"
#include "voice/history_store.h"

using namespace vusk;

namespace {

std::vector<voice::HistoryEntry> full_history() {
    std::vector<voice::HistoryEntry> entries;
    for (int i = 0; i < 500; ++i)
        entries.push_back({std::to_string(1718000000000 + i),
                           "a transcript of a typical dictation, some twenty words long",
                           "2024-06-10T06:13:20.123456700+00:00", 4.25, 9});
    return entries;
}

constexpr const char* SECRET = "d3b07384-d9a0-4c2b-9f1e-000000000001";

void BM_two_key_derivations(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(voice::derive_history_key(SECRET));
        benchmark::DoNotOptimize(voice::derive_history_key(SECRET));
    }
}
BENCHMARK(BM_two_key_derivations)->Unit(benchmark::kMillisecond);

// Load, decrypt and decode 500 entries, drop the oldest, encode, encrypt and replace the file.
void BM_append_at_500(benchmark::State& state) {
    fakes::FakeApp fake;
    core::set_session_secret(fake.app.state, SECRET);
    if (!voice::save_history(fake.app, full_history())) state.SkipWithError("save failed");
    voice::HistoryEntry entry = full_history().front();
    for (auto _ : state)
        if (!voice::append_history_entry(fake.app, entry)) state.SkipWithError("append failed");
}
BENCHMARK(BM_append_at_500)->Unit(benchmark::kMillisecond);

// The history command: one derivation, decrypt, decode and the JSON of 500 entries.
void BM_list_at_500(benchmark::State& state) {
    fakes::FakeApp fake;
    core::set_session_secret(fake.app.state, SECRET);
    if (!voice::save_history(fake.app, full_history())) state.SkipWithError("save failed");
    for (auto _ : state) benchmark::DoNotOptimize(voice::history_list(fake.app));
}
BENCHMARK(BM_list_at_500)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
