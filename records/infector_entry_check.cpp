// Record 7422 is confirmed by the infector's start-up code at the entry
// point: the same analysis the repair starts from, asked only for its answer.
#include "analysis/infector_analysis.h"
#include "records/checks.h"

int32_t InfectorEntryCheck(RECORD_CHECK_PARAMETERS) {
  return AnalyseInfectorEntry(image, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}
