// The detection record layouts, shared with the engine byte for byte: the
// records, their conditions and patterns are the binary interface's
// (include/voridev1.h, which checks every offset). The engine reads the
// conditions and the patterns of a record and calls its check; the module
// itself never evaluates the conditions. These are the module's names for the
// interface's codes.
#pragma once

#include <cstdint>

#include "records/record_check.h"

// Comparison codes of header and section conditions.
enum ConditionComparison : uint8_t {
  kCompareEqual = VORIDEV1_COMPARE_EQUAL,
  kCompareNotEqual = VORIDEV1_COMPARE_NOT_EQUAL,
  kCompareCode4 = VORIDEV1_COMPARE_CODE4,  // record 7422 only; what it means is the engine's
  kCompareAtMost = VORIDEV1_COMPARE_AT_MOST,
  kCompareAtLeast = VORIDEV1_COMPARE_AT_LEAST,
  kCompareAllBits = VORIDEV1_COMPARE_ALL_BITS,
};

// Section selectors besides the plain indexes 0 to 13.
inline constexpr uint16_t kSelectorLastIndex = VORIDEV1_SELECT_LAST_INDEX;
inline constexpr uint16_t kSelectorLastSection = VORIDEV1_SELECT_LAST_SECTION;
inline constexpr uint16_t kSelectorEngine606 = VORIDEV1_SELECT_606;
inline constexpr uint16_t kSelectorEngine610 = VORIDEV1_SELECT_610;

// Section header field ids, numbered in header order from Name = 0.
enum SectionFieldId : uint8_t {
  kSectionVirtualSize = VORIDEV1_SECTION_FIELD_VIRTUAL_SIZE,
  kSectionVirtualAddress = VORIDEV1_SECTION_FIELD_VIRTUAL_ADDRESS,
  kSectionSizeOfRawData = VORIDEV1_SECTION_FIELD_SIZE_OF_RAW_DATA,
  kSectionCharacteristics = VORIDEV1_SECTION_FIELD_CHARACTERISTICS,
};

// Summary flag bits, computed at start-up.
inline constexpr uint8_t kRecordHasConditions = VORIDEV1_RECORD_HAS_CONDITIONS;
inline constexpr uint8_t kRecordNeedsContent = VORIDEV1_RECORD_NEEDS_CONTENT;

inline constexpr uint32_t kRecordNameSize = VORIDEV1_RECORD_NAME_SIZE;
inline constexpr uint32_t kRecordParameterCount = VORIDEV1_RECORD_PARAMETER_COUNT;
