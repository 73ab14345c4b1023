// Placeholder until the record table lands: an empty table.
#include "records/record_table.h"

void PrepareDetectionRecords() {}
DetectionRecord** DetectionRecordArray() {
  static DetectionRecord* none[1] = {nullptr};
  return none;
}
uint32_t DetectionRecordCount() { return 0; }
