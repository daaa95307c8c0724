// Parsing the addresses the shell meets most: the panel's own, absolute and relative to it.
#include <benchmark/benchmark.h>

#include "url/url.h"

namespace {

constexpr const char* panel = "https://www.kovra.ir/app/themes?standalone=1&sv=1.1.0.9";

void parse_absolute(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(url::parse(panel));
}
BENCHMARK(parse_absolute);

void parse_relative(benchmark::State& state) {
  const url::Url base = *url::parse(panel);
  for (auto _ : state) benchmark::DoNotOptimize(url::parse("../assets/app.js?v=2#top", base));
}
BENCHMARK(parse_relative);

// A host that leaves the ASCII fast path and goes through UTS #46.
void parse_international(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(url::parse("https://bücher.kovra.ir/app"));
}
BENCHMARK(parse_international);

}  // namespace
