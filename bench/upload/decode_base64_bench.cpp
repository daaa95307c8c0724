// Throughput of the chunk decoder on a page-sized chunk: 2 MiB of base64 text, as the page's
// btoa writes it (no white space), and the same text broken into 76-symbol lines.
#include "slots/base64.h"

#include <benchmark/benchmark.h>

#include <random>
#include <string>

namespace {

std::string chunk_text(bool lines) {
  static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 rng(1);
  std::string text;
  const std::size_t size = 2u << 20;
  text.reserve(size + size / 76 * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += alphabet[rng() & 63];
    if (lines && i % 76 == 75) text += "\r\n";
  }
  return text;
}

void decode(benchmark::State& state, bool lines) {
  const std::string text = chunk_text(lines);
  for (auto _ : state) {
    auto bytes = kovra::decode_base64(text);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_DecodeBase64_2MiB(benchmark::State& state) { decode(state, false); }
void BM_DecodeBase64_2MiB_Lines(benchmark::State& state) { decode(state, true); }

BENCHMARK(BM_DecodeBase64_2MiB);
BENCHMARK(BM_DecodeBase64_2MiB_Lines);

}  // namespace
