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
#include "tests/detectors/row_breaks.h"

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

TEST_P(CatalogueEntry, DeclinesWhenAnyProfileRowFails) {
  const EntryCase& c = GetParam();
  BuiltCase built = BuildCase(c);
  WrappedFile f(built.file);
  HeaderSnapshot snap;
  ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
  const Profile& profile = CatalogueDescription(c.entry)->profile;
  const std::vector<RowBreak> breaks =
      RowBreaks(profile, c.choices, snap, static_cast<uint32_t>(f.size));
  ASSERT_FALSE(breaks.empty());
  for (const RowBreak& m : breaks) {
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
