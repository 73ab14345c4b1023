// Every catalogue entry on a fixture made for it: the header assignment is
// solved from the entry's profile rows and laid out by the fixture builder,
// the probe content is placed where the entry's text says the build keeps
// it, and the expected offset is computed here from the layout. Then every
// profile row is broken in turn on the snapshot (a range end plus or minus
// one, a bit of a mask cleared, a name made 8 characters long) and the entry
// must decline.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "detectors/detector_helpers.h"
#include "frame/le.h"
#include "peio/pe_layout.h"
#include "tests/detectors/catalogue_cases.h"

namespace vxtest {
namespace {

class CatalogueEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(CatalogueEntry, RecognisesItsBuild) {
  const EntryCase& c = GetParam();
  BuiltCase built = BuildCase(c);
  WrappedFile f(built.file);
  HeaderSnapshot snap;
  ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
  const Profile& profile = CatalogueDescription(c.entry)->profile;
  std::string failing;
  for (uint32_t i = 0; i < profile.count; ++i)
    if (!Holds(profile.rows[i], InputOf(snap, f.size))) failing += " " + std::to_string(i);
  ASSERT_TRUE(failing.empty()) << "the fixture's headers miss profile rows" << failing;
  Verdict v = RunDetector(c.entry, f.object, f.handle, static_cast<uint32_t>(f.size), snap);
  ASSERT_EQ(v.accepted, 1);
  EXPECT_EQ(v.result.id, c.id);
  EXPECT_EQ(v.result.offset, built.expected);
  EXPECT_EQ(v.result.length, c.length);
  // Through the whole dispatch the file is recognised too (an earlier entry
  // of the same family may get there first).
  Verdict d = RunDispatch(built.file);
  EXPECT_EQ(d.accepted, 1);
}

// One way of breaking a row: the mutated snapshot (and size) no longer meet it.
struct Mutation {
  std::string what;
  HeaderSnapshot snap;
  uint32_t size;
};

void MutationsOf(const Profile& p, const std::vector<int>& choices, size_t& next,
                 const HeaderSnapshot& snap, uint32_t size, std::vector<Mutation>& out) {
  for (uint32_t i = 0; i < p.count; ++i) {
    const Cond& c = p.rows[i];
    auto push = [&](const std::string& what, HeaderSnapshot s, uint32_t sz) {
      if (!Holds(c, InputOf(s, sz))) out.push_back({what, s, sz});
    };
    switch (c.test) {
      case Test::kIn: {
        uint32_t v = GetField(snap, size, c.field, c.index);
        for (uint32_t k = 0; k < c.spanCount; ++k) {
          const Span& s = c.spans[k];
          if (v < s.lo || v > s.hi) continue;
          std::vector<uint32_t> probes;
          if (s.hi != 0xFFFFFFFFu) probes.push_back(s.hi + 1);
          if (s.lo != 0) probes.push_back(s.lo - 1);
          for (uint32_t w : probes) {
            HeaderSnapshot m = snap;
            uint32_t sz = size;
            if (c.field == Field::kFileSize) {
              sz = w;
            } else {
              // Compound fields and bytes hold fewer bits than 32.
              SetField(m, c.field, c.index, w);
              if (GetField(m, sz, c.field, c.index) != w) continue;
            }
            push("row " + std::to_string(i) + " value " + std::to_string(w), m, sz);
          }
        }
        break;
      }
      case Test::kHasBits: {
        HeaderSnapshot m = snap;
        uint32_t v = GetField(snap, size, c.field, c.index);
        uint32_t top = 0x80000000u;
        while (!(c.mask & top)) top >>= 1;
        SetField(m, c.field, c.index, v & ~top);
        push("row " + std::to_string(i) + " bit cleared", m, size);
        break;
      }
      case Test::kNamed:
      case Test::kNamedNoCase: {
        HeaderSnapshot m = snap;
        uint8_t* header = c.field == Field::kEntrySectionName ? m.entrySection : m.lastRawSection;
        // Eight characters: the name has no zero byte behind the text.
        size_t n = std::strlen(c.name);
        for (size_t k = n; k < 8; ++k) header[k] = 'x';
        push("row " + std::to_string(i) + " 8-character name", m, size);
        break;
      }
      case Test::kAnyOf: {
        size_t slot = next++;
        int pick = slot < choices.size() ? choices[slot] : 0;
        MutationsOf(c.alternatives[pick], choices, next, snap, size, out);
        break;
      }
    }
  }
}

TEST_P(CatalogueEntry, DeclinesWhenAnyProfileRowFails) {
  const EntryCase& c = GetParam();
  BuiltCase built = BuildCase(c);
  WrappedFile f(built.file);
  HeaderSnapshot snap;
  ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
  const Profile& profile = CatalogueDescription(c.entry)->profile;
  std::vector<Mutation> mutations;
  size_t next = 0;
  MutationsOf(profile, c.choices, next, snap, static_cast<uint32_t>(f.size), mutations);
  ASSERT_FALSE(mutations.empty());
  for (const Mutation& m : mutations) {
    if (Meets(profile, InputOf(m.snap, m.size))) continue;  // another alternative still holds
    Verdict v = RunDetector(c.entry, f.object, f.handle, m.size, m.snap);
    EXPECT_EQ(v.accepted, 0) << m.what;
    EXPECT_EQ(v.result.id, 0xAAAAAAAAu) << m.what;
  }
}

INSTANTIATE_TEST_SUITE_P(AllEntries, CatalogueEntry, ::testing::ValuesIn(CatalogueCases()),
                         [](const ::testing::TestParamInfo<EntryCase>& info) {
                           return CaseTestName(info.param);
                         });

}  // namespace
}  // namespace vxtest
