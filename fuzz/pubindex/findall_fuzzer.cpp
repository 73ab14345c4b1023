// Builds a matcher from the first bytes of the input and scans the rest in
// both modes, checking every answer against a naive search.
//
// Input: count byte (1 + n % 16 strings), then per string: length byte
// (4 + n % 29), case-flag byte, wildcard byte and the string's bytes; the
// remainder, at most 12288 bytes, is the buffer scanned.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "platform/zezavivo/zezavivo_test.h"
#include "pubindex/multi_string_matcher.h"

namespace {

struct Pattern {
  const uint8_t* bytes;
  uint32_t length;
  uint8_t caseFlag, wildcard;
  uint32_t identifier, kind;
};

uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// The matching rule, byte by byte: the wildcard frees only the bytes between
// the first two and the last two, which the head and tail keys also compare.
bool MatchesAt(const Pattern& p, const uint8_t* at) {
  const bool noCase = p.caseFlag & kMatchNoCase;
  for (uint32_t i = 0; i < p.length; ++i) {
    uint8_t want = p.bytes[i], got = at[i];
    bool same = want == got || (noCase && Upper(want) == Upper(got));
    if ((p.caseFlag & kMatchWildcard) && want == p.wildcard) {
      if (i < 2)
        same = Upper(want) == Upper(got);
      else if (i < p.length - 2)
        same = true;
    }
    if (!same) return false;
  }
  return true;
}

using Hit = std::tuple<uint32_t, uint32_t, uint32_t>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  if (size < 1) return 0;
  const uint32_t n = 1 + data[at++] % 16;
  std::vector<Pattern> patterns;
  for (uint32_t i = 0; i < n; ++i) {
    if (size - at < 3) return 0;
    uint32_t length = 4 + data[at] % 29;
    uint8_t caseFlag = data[at + 1] & 3, wildcard = data[at + 2];
    at += 3;
    if (size - at < length) return 0;
    patterns.push_back({data + at, length, caseFlag, wildcard, i % 5, (i / 5) % 2});
    at += length;
  }
  const uint8_t* buffer = data + at;
  const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size - at, 12288));

  const int32_t live = ZvTestLiveAllocations();
  MultiStringMatcher* m = nullptr;
  if (!CreateMatcher(n, &m)) std::abort();
  for (const Pattern& p : patterns)
    if (!AddString(m, p.bytes, p.length, p.identifier, p.kind, p.caseFlag, p.wildcard)) std::abort();

  std::vector<Hit> expected;
  for (uint32_t pos = 0; pos < length; ++pos)
    for (const Pattern& p : patterns)
      if (p.length <= length - pos && MatchesAt(p, buffer + pos)) expected.emplace_back(pos, p.kind, p.identifier);
  std::sort(expected.begin(), expected.end());

  for (uint32_t mode : {kFindEvery, kFindFirstOfEach}) {
    SearchHit* hits = nullptr;
    uint32_t count = 0;
    std::vector<Hit> got;
    if (FindAll(m, buffer, length, mode, &hits, &count)) {
      for (uint32_t i = 0; i < count; ++i) {
        if (i && hits[i].position < hits[i - 1].position) std::abort();  // not in the order found
        got.emplace_back(hits[i].position, hits[i].kind, hits[i].identifier);
      }
      // Sorted by identifier, kind, position. Strings that share a kind and an
      // identifier may hit one position twice, so equal neighbours are allowed.
      SortHits(hits, count);
      for (uint32_t i = 1; i < count; ++i)
        if (std::make_tuple(hits[i - 1].identifier, hits[i - 1].kind, hits[i - 1].position) >
            std::make_tuple(hits[i].identifier, hits[i].kind, hits[i].position))
          std::abort();
      FreeHits(hits);
    }
    std::sort(got.begin(), got.end());
    std::vector<Hit> want;
    if (mode == kFindEvery) {
      want = expected;
    } else {
      for (const Hit& h : expected) {
        bool seen = false;
        for (const Hit& w : want) seen |= std::get<1>(w) == std::get<1>(h) && std::get<2>(w) == std::get<2>(h);
        if (!seen) want.push_back(h);
      }
      std::sort(want.begin(), want.end());
    }
    if (got != want) std::abort();
  }
  FreeMatcher(&m);
  if (ZvTestLiveAllocations() != live) std::abort();
  return 0;
}
