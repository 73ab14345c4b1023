// The multi-string matcher: the edge cases of adding, finalising and
// scanning, and a randomized agreement with a naive search.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/zezavivo/zezavivo_test.h"
#include "pubindex/multi_string_matcher.h"

namespace {

using Hit = std::tuple<uint32_t, uint32_t, uint32_t>;  // position, kind, identifier

struct Pattern {
  std::string text;
  uint32_t identifier;
  uint32_t kind;
  uint8_t caseFlag = kMatchNoCase;
  uint8_t wildcard = 0;
};

// A finalised matcher over patterns (which must outlive it), freed at scope end.
class Matcher {
 public:
  explicit Matcher(const std::vector<Pattern>& patterns) : patterns_(patterns) {
    EXPECT_EQ(CreateMatcher(static_cast<uint32_t>(patterns_.size()), &m_), 1);
    for (const Pattern& p : patterns_)
      EXPECT_EQ(AddString(m_, reinterpret_cast<const uint8_t*>(p.text.data()),
                          static_cast<uint32_t>(p.text.size()), p.identifier, p.kind, p.caseFlag,
                          p.wildcard),
                1);
    EXPECT_TRUE(MatcherFinalised(m_));
  }
  ~Matcher() { FreeMatcher(&m_); }

  // The hits of one scan; empty when FindAll answers 0.
  std::vector<Hit> Find(const std::string& buffer, uint32_t mode = kFindEvery) const {
    SearchHit* hits = nullptr;
    uint32_t count = 0;
    std::vector<Hit> out;
    if (FindAll(m_, reinterpret_cast<const uint8_t*>(buffer.data()),
                static_cast<uint32_t>(buffer.size()), mode, &hits, &count) != 1) {
      EXPECT_EQ(hits, nullptr);
      return out;
    }
    EXPECT_GT(count, 0u);
    for (uint32_t i = 0; i < count; ++i) out.emplace_back(hits[i].position, hits[i].kind, hits[i].identifier);
    FreeHits(hits);
    return out;
  }
  MultiStringMatcher* get() const { return m_; }

 private:
  std::vector<Pattern> patterns_;
  MultiStringMatcher* m_ = nullptr;
};

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

class MatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZvTestReset();
    live_ = ZvTestLiveAllocations();
  }
  void TearDown() override {
    ZvTestFailAllocation(0);
    EXPECT_EQ(ZvTestLiveAllocations(), live_) << "the matcher left memory behind";
  }
  int32_t live_ = 0;
};

TEST_F(MatcherTest, CreateRefusesZeroCapacityNullPlaceAndFailedAllocations) {
  MultiStringMatcher* m = reinterpret_cast<MultiStringMatcher*>(1);
  EXPECT_EQ(CreateMatcher(0, &m), 0);
  EXPECT_EQ(CreateMatcher(1, nullptr), 0);
  // The matcher itself, then its node array.
  for (int nth = 1; nth <= 2; ++nth) {
    ZvTestFailAllocation(nth);
    EXPECT_EQ(CreateMatcher(4, &m), 0) << nth;
    EXPECT_EQ(ZvTestLiveAllocations(), live_) << nth;
  }
  ZvTestFailAllocation(0);
  // A node array whose byte size does not fit 32 bits is refused, not wrapped.
  EXPECT_EQ(CreateMatcher(0xFFFFFFFF, &m), 0);
  EXPECT_EQ(ZvTestLiveAllocations(), live_);
}

TEST_F(MatcherTest, AddStringRules) {
  MultiStringMatcher* m = nullptr;
  ASSERT_EQ(CreateMatcher(2, &m), 1);
  EXPECT_EQ(AddString(nullptr, U("abcd"), 4, 0, 0, 1, 0), 0);
  EXPECT_EQ(AddString(m, nullptr, 4, 0, 0, 1, 0), 0);
  EXPECT_EQ(AddString(m, U("abc"), 3, 0, 0, 1, 0), 0);           // below 4
  EXPECT_EQ(AddString(m, U("abcd"), 0xFFFFFFFF, 0, 0, 1, 0), 0);  // the one length refused on top
  EXPECT_EQ(m->count, 0u);
  EXPECT_EQ(AddString(m, U("abcd"), 4, 0, 0, 1, 0), 1);  // exactly 4 is taken
  EXPECT_FALSE(MatcherFinalised(m));
  SearchHit* hits = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(FindAll(m, U("xxabcdxx"), 8, 0, &hits, &count), 0) << "scanned before finalisation";
  EXPECT_EQ(AddString(m, U("wxyz"), 4, 1, 0, 1, 0), 1);
  EXPECT_TRUE(MatcherFinalised(m));
  EXPECT_EQ(m->shortest, 4u);
  EXPECT_EQ(m->longest, 4u);
  EXPECT_EQ(AddString(m, U("more"), 4, 2, 0, 1, 0), 0) << "a finalised matcher takes no more";
  FreeMatcher(&m);
  EXPECT_EQ(m, nullptr);
  FreeMatcher(&m);  // a cleared place is fine
}

TEST_F(MatcherTest, FailedFinalisationLeavesTheMatcherUnusable) {
  // A string longer than 65535 bytes is added, but the finalisation that the
  // last addition triggers refuses it; count stays short of capacity.
  std::string huge(70000, 'q');
  MultiStringMatcher* m = nullptr;
  ASSERT_EQ(CreateMatcher(2, &m), 1);
  ASSERT_EQ(AddString(m, U(huge.c_str()), static_cast<uint32_t>(huge.size()), 0, 0, 1, 0), 1);
  EXPECT_EQ(AddString(m, U("abcd"), 4, 1, 0, 1, 0), 0);
  EXPECT_EQ(m->count, 1u);
  EXPECT_FALSE(MatcherFinalised(m));
  // Not even a good string in the free slot makes it usable.
  EXPECT_EQ(AddString(m, U("efgh"), 4, 1, 0, 1, 0), 0);
  SearchHit* hits = nullptr;
  uint32_t count = 0;
  EXPECT_EQ(FindAll(m, U("abcdefgh"), 8, 0, &hits, &count), 0);
  FreeMatcher(&m);
}

TEST_F(MatcherTest, BufferAsLongAsTheShortestStringIsScannedAtPositionZeroOnly) {
  Matcher m({{"abcd", 7, 0}, {"abcdef", 8, 1}});
  EXPECT_EQ(m.Find("abcd"), (std::vector<Hit>{{0, 0, 7}}));
  EXPECT_EQ(m.Find("abc"), std::vector<Hit>{}) << "shorter than the shortest string";
  EXPECT_EQ(m.Find("xabcd"), (std::vector<Hit>{{1, 0, 7}}));
  std::vector<Hit> both = m.Find("xabcdef");
  std::sort(both.begin(), both.end());
  EXPECT_EQ(both, (std::vector<Hit>{{1, 0, 7}, {1, 1, 8}}));
}

TEST_F(MatcherTest, CaseFlagDecidesTheFullComparisonNotTheHeadLookup) {
  Matcher noCase({{"Acme", 1, 0, kMatchNoCase}});
  for (const char* text : {"Acme", "ACME", "acme", "aCmE"})
    EXPECT_EQ(noCase.Find(std::string("..") + text), (std::vector<Hit>{{2, 0, 1}})) << text;

  // Case flag 0: "ACme" shares the upper-cased head key "AC" and the tail "me",
  // and fails only in the full comparison.
  Matcher exact({{"Acme", 1, 0, 0}});
  EXPECT_EQ(exact.Find("ACme"), std::vector<Hit>{});
  EXPECT_EQ(exact.Find("ACME"), std::vector<Hit>{}) << "tail key not upper-cased";
  EXPECT_EQ(exact.Find("Acme"), (std::vector<Hit>{{0, 0, 1}}));
  // Only ASCII letters fold: 0xE1 and 0xC1 stay apart even without case.
  Matcher latin({{"x\xE1yz", 2, 0, kMatchNoCase}});
  EXPECT_EQ(latin.Find("X\xC1YZ"), std::vector<Hit>{});
  EXPECT_EQ(latin.Find("X\xE1YZ"), (std::vector<Hit>{{0, 0, 2}}));
}

TEST_F(MatcherTest, WildcardByteMatchesAnythingOnlyWithItsBit) {
  Matcher wild({{"ab?de", 1, 0, kMatchNoCase | kMatchWildcard, '?'}});
  EXPECT_EQ(wild.Find("abXde"), (std::vector<Hit>{{0, 0, 1}}));
  EXPECT_EQ(wild.Find(std::string("ab\0de", 5)), (std::vector<Hit>{{0, 0, 1}}));
  Matcher plain({{"ab?de", 1, 0, kMatchNoCase, '?'}});
  EXPECT_EQ(plain.Find("abXde"), std::vector<Hit>{});
  EXPECT_EQ(plain.Find("ab?de"), (std::vector<Hit>{{0, 0, 1}}));
  // The head and tail keys are taken from the string's own bytes: a wildcard
  // among the first or last two bytes matches only itself there.
  Matcher edges({{"?bcd?", 1, 0, kMatchWildcard, '?'}});
  EXPECT_EQ(edges.Find("XbcdY"), std::vector<Hit>{});
  EXPECT_EQ(edges.Find("?bcd?"), (std::vector<Hit>{{0, 0, 1}}));
}

TEST_F(MatcherTest, StringsWithOneHeadKeyAreAllFoundInNodeOrder) {
  Matcher m({{"ABcdef", 1, 0}, {"abXY", 2, 1}, {"abcd", 3, 0}, {"zzzz", 4, 0}});
  std::vector<Hit> hits = m.Find("--abcdef--");
  ASSERT_EQ(hits.size(), 2u);
  // Both at position 2; their order is the order of the sorted nodes.
  std::vector<uint32_t> nodeOrder;
  for (uint32_t i = 0; i < m.get()->capacity; ++i)
    if (m.get()->nodes[i].identifier == 1 || m.get()->nodes[i].identifier == 3)
      nodeOrder.push_back(m.get()->nodes[i].identifier);
  EXPECT_EQ(std::get<0>(hits[0]), 2u);
  EXPECT_EQ(std::get<0>(hits[1]), 2u);
  EXPECT_EQ((std::vector<uint32_t>{std::get<2>(hits[0]), std::get<2>(hits[1])}), nodeOrder);
  // The head table points at the first node of each key and nodes are sorted.
  for (uint32_t i = 1; i < m.get()->capacity; ++i)
    EXPECT_LE(m.get()->nodes[i - 1].headKey, m.get()->nodes[i].headKey);
  for (uint32_t i = 0; i < m.get()->capacity; ++i) {
    uint32_t first = m.get()->headTable[m.get()->nodes[i].headKey];
    EXPECT_LE(first, i);
    EXPECT_EQ(m.get()->nodes[first].headKey, m.get()->nodes[i].headKey);
  }
}

TEST_F(MatcherTest, ModeOneKeepsOnlyTheFirstOccurrenceOfEachKindAndIdentifier) {
  // Two strings share (kind 0, identifier 5): only the earliest hit of either counts.
  Matcher m({{"abcd", 5, 0}, {"wxyz", 5, 0}, {"abcd", 5, 1}, {"qqqq", 6, 0}});
  const std::string text = "wxyz abcd abcd qqqq wxyz qqqq";
  std::vector<Hit> first = m.Find(text, kFindFirstOfEach);
  std::sort(first.begin(), first.end());
  EXPECT_EQ(first, (std::vector<Hit>{{0, 0, 5}, {5, 1, 5}, {15, 0, 6}}));
  EXPECT_EQ(m.Find(text, kFindEvery).size(), 8u);
}

TEST_F(MatcherTest, SortHitsOrdersByIdentifierKindPosition) {
  std::vector<SearchHit> hits = {{40, 0, 3}, {5, 1, 3}, {10, 0, 3}, {0, 1, 1}, {7, 0, 2}, {3, 0, 1}};
  SortHits(hits.data(), static_cast<uint32_t>(hits.size()));
  std::vector<Hit> got;
  for (const SearchHit& h : hits) got.emplace_back(h.position, h.kind, h.identifier);
  EXPECT_EQ(got, (std::vector<Hit>{{3, 0, 1}, {0, 1, 1}, {7, 0, 2}, {10, 0, 3}, {40, 0, 3}, {5, 1, 3}}));
  SortHits(nullptr, 0);
  SortHits(hits.data(), 1);
}

TEST_F(MatcherTest, HitsThatFindNoMemoryAreDroppedAndTheScanGoesOn) {
  Matcher m({{"aaaa", 1, 0}});
  const std::string text(200, 'a');  // 197 occurrences
  ASSERT_EQ(m.Find(text).size(), 197u);
  // The hit list grows from 64 entries: its second growth fails, so the 65th
  // hit (position 64) is dropped; the next hit grows the list and the rest
  // are kept.
  ZvTestFailAllocation(2);
  std::vector<Hit> kept = m.Find(text);
  ASSERT_EQ(kept.size(), 196u);
  EXPECT_EQ(std::get<0>(kept[63]), 63u);
  EXPECT_EQ(std::get<0>(kept[64]), 65u);
  ZvTestFailAllocation(0);
}

TEST_F(MatcherTest, FailedFinalCopyAnswersNoHitsAndKeepsNothing) {
  Matcher m({{"aaaa", 1, 0}});
  // One growth of the list, then the array handed out: fail the latter.
  ZvTestFailAllocation(2);
  EXPECT_EQ(m.Find("aaaaaa"), std::vector<Hit>{});
  // The first growth fails: the hit at 0 is dropped, the next one grows the list.
  ZvTestFailAllocation(1);
  EXPECT_EQ(m.Find("aaaaaa"), (std::vector<Hit>{{1, 0, 1}, {2, 0, 1}}));
}

// The naive search: every position, every string, in insertion order, byte
// by byte. The wildcard frees only the bytes between the first two and the
// last two: those four are also compared through the head key (upper-cased)
// and the tail key (upper-cased for a case-free string), which know no
// wildcard.
std::vector<Hit> Naive(const std::vector<Pattern>& patterns, const std::string& buffer) {
  auto upper = [](unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; };
  std::vector<Hit> out;
  for (size_t p = 0; p < buffer.size(); ++p)
    for (const Pattern& pat : patterns) {
      const size_t n = pat.text.size();
      if (n > buffer.size() - p) continue;
      const bool noCase = pat.caseFlag & kMatchNoCase;
      bool ok = true;
      for (size_t i = 0; i < n && ok; ++i) {
        unsigned char want = pat.text[i], got = buffer[p + i];
        bool same = want == got || (noCase && upper(want) == upper(got));
        if ((pat.caseFlag & kMatchWildcard) && want == pat.wildcard) {
          if (i < 2)
            same = upper(want) == upper(got);
          else if (i < n - 2)
            same = true;
        } else if (i < 2) {
          same = same && upper(want) == upper(got);
        }
        ok = same;
      }
      if (ok) out.emplace_back(static_cast<uint32_t>(p), pat.kind, pat.identifier);
    }
  return out;
}

TEST_F(MatcherTest, AgreesWithANaiveSearch) {
  std::mt19937 rng(20261222);
  const std::string alphabet = "aAbBcC?\x01\xE1";
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  for (int round = 0; round < 400; ++round) {
    std::vector<Pattern> patterns(1 + pick(12));
    for (size_t i = 0; i < patterns.size(); ++i) {
      Pattern& p = patterns[i];
      size_t length = 4 + pick(5);
      for (size_t k = 0; k < length; ++k) p.text += alphabet[pick(alphabet.size())];
      p.identifier = static_cast<uint32_t>(pick(6));  // identifiers and kinds repeat
      p.kind = static_cast<uint32_t>(pick(2));
      p.caseFlag = static_cast<uint8_t>(pick(4));
      p.wildcard = '?';
    }
    std::string buffer;
    size_t length = pick(120);
    for (size_t k = 0; k < length; ++k) buffer += alphabet[pick(alphabet.size())];
    // Plant a few of the strings so that hits are common.
    for (int k = 0; k < 3 && !buffer.empty(); ++k) {
      const std::string& s = patterns[pick(patterns.size())].text;
      size_t at = pick(buffer.size());
      buffer.replace(at, std::min(s.size(), buffer.size() - at), s.substr(0, buffer.size() - at));
    }
    SCOPED_TRACE(round);
    Matcher m(patterns);
    std::vector<Hit> expected = Naive(patterns, buffer);
    std::vector<Hit> every = m.Find(buffer, kFindEvery);
    EXPECT_TRUE(std::is_sorted(every.begin(), every.end(),
                               [](const Hit& a, const Hit& b) { return std::get<0>(a) < std::get<0>(b); }))
        << "hits come by position";
    std::vector<Hit> sortedEvery = every, sortedExpected = expected;
    std::sort(sortedEvery.begin(), sortedEvery.end());
    std::sort(sortedExpected.begin(), sortedExpected.end());
    EXPECT_EQ(sortedEvery, sortedExpected);

    // Mode 1: the earliest position of each (kind, identifier).
    std::vector<Hit> firstExpected;
    for (const Hit& h : sortedExpected) {
      bool seen = false;
      for (const Hit& f : firstExpected)
        seen |= std::get<1>(f) == std::get<1>(h) && std::get<2>(f) == std::get<2>(h);
      if (!seen) firstExpected.push_back(h);
    }
    std::vector<Hit> first = m.Find(buffer, kFindFirstOfEach);
    std::sort(first.begin(), first.end());
    std::sort(firstExpected.begin(), firstExpected.end());
    EXPECT_EQ(first, firstExpected);
  }
}

}  // namespace
