// How the record table stores its content patterns: each byte raised by
// kPatternDecrement, modulo 256. The rows (record_data.h) are written so, and
// start-up (PrepareDetectionRecords) lowers every byte by it once.
#pragma once

#include <cstdint>

inline constexpr uint8_t kPatternDecrement = 0x3D;
