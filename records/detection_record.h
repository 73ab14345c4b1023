// The detection record layouts, shared with the engine byte for byte. The
// engine reads the conditions and the patterns of a record and calls its
// check; the module itself never evaluates the conditions. Every structure is
// packed and little-endian, with 32-bit pointers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "records/record_check.h"

// Comparison codes of header and section conditions.
enum ConditionComparison : uint8_t {
  kCompareEqual = 1,
  kCompareNotEqual = 2,
  kCompareCode4 = 4,  // record 7422 only; what it means is the engine's
  kCompareAtMost = 5,
  kCompareAtLeast = 6,
  kCompareAllBits = 7,
};

// Section selectors besides the plain indexes 0 to 13.
inline constexpr uint16_t kSelectorLastIndex = 13;
inline constexpr uint16_t kSelectorLastSection = 603;
inline constexpr uint16_t kSelectorEngine606 = 606;
inline constexpr uint16_t kSelectorEngine610 = 610;

// Section header field ids, numbered in header order from Name = 0.
enum SectionFieldId : uint8_t {
  kSectionVirtualSize = 1,
  kSectionVirtualAddress = 2,
  kSectionSizeOfRawData = 3,
  kSectionCharacteristics = 9,
};

// Summary flag bits, computed at start-up.
inline constexpr uint8_t kRecordHasConditions = 0x01;
inline constexpr uint8_t kRecordNeedsContent = 0x02;

#pragma pack(push, 1)

struct HeaderCondition {
  uint16_t fieldId;
  uint8_t comparison;
  uint32_t value;
};

struct SectionCondition {
  uint16_t selector;
  uint8_t fieldId;
  uint8_t comparison;
  uint32_t value;
};

struct SectionNameCondition {
  uint16_t selector;
  uint8_t comparison;
  char name[9];  // up to 8 characters, zero-padded; the ninth byte is always 0
};

// A content pattern. Besides the bytes, the record carries match parameters
// whose meaning is the engine's; they are named by their place here.
struct ContentPattern {
  uint32_t match0;   // 0, or 0x1008 in one pattern
  uint32_t match4;
  uint32_t match8;
  uint32_t match12;
  uint8_t* bytes;    // encoded in the table, decoded in place at start-up
  uint8_t length;
  uint8_t byte21;    // 0 or 0x0D
  uint8_t byte22;
  uint16_t word23;
  uint8_t byte25;
  uint8_t byte26;    // 0x11
  uint8_t byte27;    // 3 or 0
  uint8_t tail28[10];
};

struct RecordParameter {
  uint32_t first;
  uint32_t second;
};

inline constexpr uint32_t kRecordNameSize = 30;
inline constexpr uint32_t kRecordParameterCount = 13;

struct DetectionRecord {
  const HeaderCondition* headerConditions;
  uint32_t headerConditionCount;
  const SectionCondition* sectionConditions;
  uint32_t sectionConditionCount;
  const SectionNameCondition* nameConditions;
  uint32_t nameConditionCount;
  const ContentPattern* patterns;
  uint32_t patternCount;
  const char* auxiliaryText;
  uint32_t detectionId;
  char name[kRecordNameSize];
  uint8_t summaryFlags;
  RecordParameter parameters[kRecordParameterCount];
  RecordCheck check;
};

#pragma pack(pop)

static_assert(sizeof(void*) == 4, "the engine contract is 32-bit");

static_assert(sizeof(HeaderCondition) == 7);
static_assert(offsetof(HeaderCondition, fieldId) == 0);
static_assert(offsetof(HeaderCondition, comparison) == 2);
static_assert(offsetof(HeaderCondition, value) == 3);

static_assert(sizeof(SectionCondition) == 8);
static_assert(offsetof(SectionCondition, selector) == 0);
static_assert(offsetof(SectionCondition, fieldId) == 2);
static_assert(offsetof(SectionCondition, comparison) == 3);
static_assert(offsetof(SectionCondition, value) == 4);

static_assert(sizeof(SectionNameCondition) == 12);
static_assert(offsetof(SectionNameCondition, selector) == 0);
static_assert(offsetof(SectionNameCondition, comparison) == 2);
static_assert(offsetof(SectionNameCondition, name) == 3);

static_assert(sizeof(ContentPattern) == 38);
static_assert(offsetof(ContentPattern, match0) == 0);
static_assert(offsetof(ContentPattern, match4) == 4);
static_assert(offsetof(ContentPattern, match8) == 8);
static_assert(offsetof(ContentPattern, match12) == 12);
static_assert(offsetof(ContentPattern, bytes) == 16);
static_assert(offsetof(ContentPattern, length) == 20);
static_assert(offsetof(ContentPattern, byte21) == 21);
static_assert(offsetof(ContentPattern, byte22) == 22);
static_assert(offsetof(ContentPattern, word23) == 23);
static_assert(offsetof(ContentPattern, byte25) == 25);
static_assert(offsetof(ContentPattern, byte26) == 26);
static_assert(offsetof(ContentPattern, byte27) == 27);
static_assert(offsetof(ContentPattern, tail28) == 28);

static_assert(sizeof(RecordParameter) == 8);
static_assert(offsetof(RecordParameter, first) == 0);
static_assert(offsetof(RecordParameter, second) == 4);

static_assert(sizeof(DetectionRecord) == 179);
static_assert(offsetof(DetectionRecord, headerConditions) == 0);
static_assert(offsetof(DetectionRecord, headerConditionCount) == 4);
static_assert(offsetof(DetectionRecord, sectionConditions) == 8);
static_assert(offsetof(DetectionRecord, sectionConditionCount) == 12);
static_assert(offsetof(DetectionRecord, nameConditions) == 16);
static_assert(offsetof(DetectionRecord, nameConditionCount) == 20);
static_assert(offsetof(DetectionRecord, patterns) == 24);
static_assert(offsetof(DetectionRecord, patternCount) == 28);
static_assert(offsetof(DetectionRecord, auxiliaryText) == 32);
static_assert(offsetof(DetectionRecord, detectionId) == 36);
static_assert(offsetof(DetectionRecord, name) == 40);
static_assert(offsetof(DetectionRecord, summaryFlags) == 70);
static_assert(offsetof(DetectionRecord, parameters) == 71);
static_assert(offsetof(DetectionRecord, check) == 175);
