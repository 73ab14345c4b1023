// The detection record table handed to the engine.
#pragma once

#include <cstdint>

struct DetectionRecord;

// Start-up preparation of the table; decodes the content patterns once for the
// life of the loaded module. Cannot fail.
void PrepareDetectionRecords();
// The array of record pointers and its length.
DetectionRecord** DetectionRecordArray();
uint32_t DetectionRecordCount();
