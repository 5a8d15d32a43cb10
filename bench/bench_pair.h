// Timing Varnex beside a baseline in the same benchmark iterations.
#ifndef VARNEX_BENCH_PAIR_H
#define VARNEX_BENCH_PAIR_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace varnex_bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Reports Varnex's and the baseline's time per iteration and their ratio.
inline void ReportPair(benchmark::State& state, double varnex, double base, size_t bytes) {
  const double n = double(state.iterations());
  state.counters["varnex_us"] = varnex / n * 1e6;
  state.counters["base_us"] = base / n * 1e6;
  state.counters["speed"] = base / varnex;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}

// Runs Varnex and the baseline alternately, each once per iteration, and reports both.
template <class Mine, class Base>
void RunPair(benchmark::State& state, size_t bytes, Mine mine, Base base) {
  double mine_s = 0, base_s = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const bool ok = mine();
    const auto t1 = Clock::now();
    base();
    const auto t2 = Clock::now();
    if (!ok) {
      state.SkipWithError("read failed");
      return;
    }
    benchmark::ClobberMemory();
    mine_s += Seconds(t0, t1);
    base_s += Seconds(t1, t2);
    state.SetIterationTime(Seconds(t0, t1));
  }
  ReportPair(state, mine_s, base_s, bytes);
}

}  // namespace varnex_bench

#endif  // VARNEX_BENCH_PAIR_H
