// The detection record table handed to the engine: 126 records in a fixed
// order, as an array of record pointers and its count.
#pragma once

#include <cstdint>

#include "records/pattern_encoding.h"

struct DetectionRecord;

inline constexpr uint32_t kDetectionRecordCount = 126;

// Start-up preparation of the table: decodes the content patterns (once for
// the life of the loaded module) and computes every record's summary flags.
// Cannot fail.
void PrepareDetectionRecords();
// The summary flags of one record: bit 0 when it has conditions of its own
// (a condition count, or the second word of parameter 1 to 9 or 11), bit 1
// when it needs content examination (patterns, the second word of parameter
// 10, 12 or 13, or a check).
uint8_t RecordSummaryFlags(const DetectionRecord& record);
// The array of record pointers, the same address on every call, and its length.
DetectionRecord** DetectionRecordArray();
uint32_t DetectionRecordCount();
