// The summary flag rule over single-field records: which fields count as the
// record's own conditions (bit 0) and which as content examination (bit 1).
#include <gtest/gtest.h>

#include "records/detection_record.h"
#include "records/record_table.h"

namespace {

int32_t AnyCheck(RECORD_CHECK_PARAMETERS) { return 0; }

TEST(SummaryFlags, EachFieldSetsItsBit) {
  const HeaderCondition header[] = {{31, 1, 0x14C}};
  const SectionCondition section[] = {{0, 3, 6, 1}};
  const SectionNameCondition name[] = {{0, 1, ".text"}};
  uint8_t bytes[1] = {0};
  const ContentPattern pattern[] = {{0, 0, 0, 0, bytes, 1, 0, 0, 0, 0, 0, 0, {}}};

  DetectionRecord none{};
  EXPECT_EQ(RecordSummaryFlags(none), 0);

  struct Case {
    const char* what;
    void (*set)(DetectionRecord&);
    uint8_t flags;
  };
  static const HeaderCondition* h = header;
  static const SectionCondition* s = section;
  static const SectionNameCondition* n = name;
  static const ContentPattern* p = pattern;
  const Case cases[] = {
      {"header conditions", [](DetectionRecord& r) { r.headerConditions = h, r.headerConditionCount = 1; }, 1},
      {"section conditions", [](DetectionRecord& r) { r.sectionConditions = s, r.sectionConditionCount = 1; }, 1},
      {"name conditions", [](DetectionRecord& r) { r.nameConditions = n, r.nameConditionCount = 1; }, 1},
      {"patterns", [](DetectionRecord& r) { r.patterns = p, r.patternCount = 1; }, 2},
      {"check", [](DetectionRecord& r) { r.check = AnyCheck; }, 2},
  };
  for (const Case& c : cases) {
    DetectionRecord r{};
    c.set(r);
    EXPECT_EQ(RecordSummaryFlags(r), c.flags) << c.what;
  }
  // The second word of each parameter: 10, 12 and 13 ask for content, every
  // other one is a condition. The first words never count.
  for (uint32_t k = 1; k <= kRecordParameterCount; ++k) {
    DetectionRecord second{};
    second.parameters[k - 1].second = 0x40;
    const uint8_t expected = (k == 10 || k == 12 || k == 13) ? kRecordNeedsContent : kRecordHasConditions;
    EXPECT_EQ(RecordSummaryFlags(second), expected) << "parameter " << k;
    DetectionRecord first{};
    first.parameters[k - 1].first = 0x1F8;
    EXPECT_EQ(RecordSummaryFlags(first), 0) << "parameter " << k << ", first word";
  }
  // The flags a record already holds do not feed the answer.
  DetectionRecord stale{};
  stale.summaryFlags = 3;
  EXPECT_EQ(RecordSummaryFlags(stale), 0);
}

}  // namespace
