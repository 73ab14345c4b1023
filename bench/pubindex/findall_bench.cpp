// FindAll over a 12288-byte window, the largest that a publisher check scans,
// against matchers of 10 to 4000 strings, beside a naive search of the same
// strings. The window is the tail of a real signed-looking buffer: printable
// text with the strings' heads sprinkled in, so that the head table finds
// candidates and the tail key has work to do.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "pubindex/multi_string_matcher.h"

namespace {

struct Fixture {
  std::vector<std::string> strings;
  std::string window;
  MultiStringMatcher* matcher = nullptr;

  explicit Fixture(size_t count) {
    std::mt19937 rng(7);
    auto letter = [&] { return static_cast<char>('a' + rng() % 26); };
    for (size_t i = 0; i < count; ++i) {
      std::string s;
      size_t length = 8 + rng() % 24;
      for (size_t k = 0; k < length; ++k) s += letter();
      strings.push_back(s);
    }
    for (size_t k = 0; k < 12288; ++k) window += rng() % 7 ? letter() : ' ';
    // A few real occurrences and many false starts (head and tail right).
    for (size_t i = 0; i < 40; ++i) {
      const std::string& s = strings[rng() % strings.size()];
      std::string planted = i % 4 ? s.substr(0, 2) + std::string(s.size() - 4, 'x') + s.substr(s.size() - 2) : s;
      window.replace(rng() % (window.size() - planted.size()), planted.size(), planted);
    }
    if (!CreateMatcher(static_cast<uint32_t>(strings.size()), &matcher)) std::abort();
    for (size_t i = 0; i < strings.size(); ++i)
      if (!AddString(matcher, reinterpret_cast<const uint8_t*>(strings[i].data()),
                     static_cast<uint32_t>(strings[i].size()), static_cast<uint32_t>(i / 2),
                     static_cast<uint32_t>(i % 2), kMatchNoCase, 0))
        std::abort();
  }
  ~Fixture() { FreeMatcher(&matcher); }
};

void BM_FindAll(benchmark::State& state) {
  Fixture f(static_cast<size_t>(state.range(0)));
  uint32_t total = 0;
  for (auto _ : state) {
    SearchHit* hits = nullptr;
    uint32_t count = 0;
    if (FindAll(f.matcher, reinterpret_cast<const uint8_t*>(f.window.data()),
                static_cast<uint32_t>(f.window.size()), kFindEvery, &hits, &count)) {
      total += count;
      FreeHits(hits);
    }
  }
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 12288);
}
BENCHMARK(BM_FindAll)->Arg(10)->Arg(100)->Arg(1000)->Arg(4000);

void BM_NaiveSearch(benchmark::State& state) {
  Fixture f(static_cast<size_t>(state.range(0)));
  auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  uint32_t total = 0;
  for (auto _ : state) {
    for (size_t p = 0; p < f.window.size(); ++p)
      for (const std::string& s : f.strings) {
        if (s.size() > f.window.size() - p) continue;
        size_t i = 0;
        while (i < s.size() && upper(s[i]) == upper(f.window[p + i])) ++i;
        total += i == s.size();
      }
  }
  benchmark::DoNotOptimize(total);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 12288);
}
BENCHMARK(BM_NaiveSearch)->Arg(10)->Arg(100)->Arg(1000);

}  // namespace
