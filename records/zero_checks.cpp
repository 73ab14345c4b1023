// The checks that answer 0. Each is a function of its own, so that the four
// kinds of records keep distinct check pointers.
#include "records/zero_checks.h"

#include "frame/observer.h"

// The one stage of them all, as an explanation reads it.
enum class NoVerdictStage : uint8_t { kNever, kCount };
template <>
struct observe::StageRules<NoVerdictStage> {
  static constexpr const char* kRule = "no verdict";
  static constexpr observe::StageRow<NoVerdictStage> kRows[] = {
      {NoVerdictStage::kNever, "check", "this record's check never confirms"},
  };
};

namespace {

inline int32_t NoVerdict() {
  Note<NoVerdictStage::kNever>(CurrentObserver(), false);
  return 0;
}

}  // namespace

int32_t NoVerdictCheck(RECORD_CHECK_PARAMETERS) { return NoVerdict(); }
int32_t NoVerdictCheck10089(RECORD_CHECK_PARAMETERS) { return NoVerdict(); }
int32_t NoVerdictCheck10112(RECORD_CHECK_PARAMETERS) { return NoVerdict(); }
int32_t NoVerdictCheck7463(RECORD_CHECK_PARAMETERS) { return NoVerdict(); }
