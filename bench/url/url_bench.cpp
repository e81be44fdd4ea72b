// Cost of reading the URLs the API transport checks on every request and redirect.
#include <benchmark/benchmark.h>

#include "url/url.hpp"

namespace {

using korvo::url::Url;

// Times one parse of a typical API URL with a path and a query from a literal on each iteration.
void BM_ParseApiUrl(benchmark::State& state) {
  for (auto _ : state) {
    auto u = Url::parse("https://api.korvo.example/api/v1/issues?limit=50&cursor=abc");
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_ParseApiUrl);

void BM_JoinOntoApiBase(benchmark::State& state) {
  // The base is parsed once outside the loop, so only join is timed.
  const Url base = *Url::parse("https://api.korvo.example");
  for (auto _ : state) {
    auto u = base.join("/api/auth/refresh/");
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_JoinOntoApiBase);

void BM_ParseInternationalHost(benchmark::State& state) {
  for (auto _ : state) {
    // The host holds a non-ASCII letter, so this times the parse of an international host name.
    auto u = Url::parse("https://bücher.example/api/x");
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_ParseInternationalHost);

void BM_ParseLongQuery(benchmark::State& state) {
  // The 4096-byte query is built once, so each iteration times only the parse of the long text.
  const std::string text = "https://api.korvo.example/api/search?q=" + std::string(4096, 'a');
  for (auto _ : state) {
    auto u = Url::parse(text);
    benchmark::DoNotOptimize(u);
  }
}
BENCHMARK(BM_ParseLongQuery);

}  // namespace
