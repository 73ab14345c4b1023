// The record table in the engine's layout, built at compile time from the
// rows of records/record_data.h, and its start-up preparation.
#include "records/record_table.h"

#include <array>
#include <initializer_list>

#include "records/detection_record.h"
#include "records/record_data.h"

namespace {

// Turns the constant rows into writable records at compile time, so the table needs no
// construction at run time. A row that breaks a rule fails a static_assert and stops the build.
// What remains for start-up is PrepareDetectionRecords, which decodes the pattern bytes in place
// and sets each record's summary flags. It must finish before a reader relies on either, because
// the accessors at the end hand out the table without preparing it.
constexpr uint32_t kRowCount = sizeof kRecordRows / sizeof kRecordRows[0];
static_assert(kRowCount == kDetectionRecordCount);

// The empty auxiliary text every record points to.
constexpr char kNoAuxiliaryText[] = "";

// Only the name and parameter 1 are copied into the record. Conditions and patterns stay in the
// row's arrays and are reached by pointer, so decoding a record's patterns changes the bytes the
// row refers to.
constexpr DetectionRecord RecordFromRow(const RecordRow& row) {
  // The empty braces matter: the parameters after the first and the unused tail of the name are
  // not assigned below and rely on starting as zero.
  DetectionRecord record{};
  record.headerConditions = row.header.data;
  record.headerConditionCount = row.header.count;
  record.sectionConditions = row.sections.data;
  record.sectionConditionCount = row.sections.count;
  record.nameConditions = row.names.data;
  record.nameConditionCount = row.names.count;
  record.patterns = row.patterns.data;
  record.patternCount = row.patterns.count;
  record.auxiliaryText = kNoAuxiliaryText;
  record.detectionId = row.id;
  // Stops one short of kRecordNameSize so the last byte stays zero as terminator. RowsWellFormed
  // refuses names that would be cut here.
  for (uint32_t i = 0; i < kRecordNameSize - 1 && row.name[i]; ++i) record.name[i] = row.name[i];
  record.summaryFlags = 0;
  record.parameters[0] = row.parameter1;
  // An index outside kCheckFunctions is not a constant expression, so it fails the build instead
  // of reading past the table.
  record.check = kCheckFunctions[row.check];
  return record;
}

constexpr std::array<DetectionRecord, kRowCount> BuildRecords() {
  std::array<DetectionRecord, kRowCount> records{};
  for (uint32_t i = 0; i < kRowCount; ++i) records[i] = RecordFromRow(kRecordRows[i]);
  return records;
}

// ---- Compile-time checks of the rows ----

constexpr uint32_t TextLength(const char* text) {
  uint32_t n = 0;
  while (text[n]) ++n;
  return n;
}

constexpr bool IdsUnique() {
  for (uint32_t i = 0; i < kRowCount; ++i)
    for (uint32_t j = i + 1; j < kRowCount; ++j)
      if (kRecordRows[i].id == kRecordRows[j].id) return false;
  return true;
}

// 6648, 6649, 6978, 7378, 7422, 7463 and 10001 to 10124 without 10012,
// 10111, 10113 and 10123: with 126 unique ids, every one of them once.
constexpr bool IdInRange(uint32_t id) {
  if (id == 6648 || id == 6649 || id == 6978 || id == 7378 || id == 7422 || id == 7463) return true;
  return id >= 10001 && id <= 10124 && id != 10012 && id != 10111 && id != 10113 && id != 10123;
}

// The header field ids the record format names as occurring in the table.
constexpr uint16_t kTableHeaderIds[] = {
    32, 33, 37, 39, 40, 41, 42, 43, 44, 46, 48, 49, 50, 51, 54, 55, 57, 59, 60, 61, 62, 64,
    69, 71, 72, 73, 77, 79, 81, 87, 89, 93, 97, 100, 101, 102, 103, 129, 130, 132, 145, 150, 197};

constexpr bool HeaderIdOfTheTable(uint16_t fieldId) {
  for (uint16_t id : kTableHeaderIds)
    if (id == fieldId) return true;
  return false;
}

// The check each record must carry, by id.
constexpr CheckId CheckForId(uint32_t id) {
  if ((id >= 10001 && id <= 10063) || (id >= 10115 && id <= 10122)) return kImportDigestCheck;
  // Has to come before the next range, which also covers 10089 and would give it kNoVerdictCheck.
  if (id == 10089) return kNoVerdictCheck10089;
  if (id >= 10064 && id <= 10110) return kNoVerdictCheck;
  switch (id) {
    case 10112: return kNoVerdictCheck10112;
    case 7463: return kNoVerdictCheck7463;
    case 6648: return kPublisherCheck;
    case 6649: return kCertificateCheck;
    case 10124: return kCodeSigningCheck;
    case 6978: return kXorLoopCheck;
    case 7378: return kEncodedBlockCheck;
    case 7422: return kInfectorEntryCheck;
    // Of the ids IdInRange accepts, only 10114 gets here; it has no check and must therefore carry
    // patterns.
    default: return kNoCheck;
  }
}

constexpr bool RowsWellFormed() {
  uint32_t parameterOne = 0, parameterNone = 0, patterned = 0;
  for (const RecordRow& row : kRecordRows) {
    // A length equal to kRecordNameSize is refused too, since it would leave no room for the
    // terminator.
    if (!IdInRange(row.id) || TextLength(row.name) >= kRecordNameSize) return false;
    if (row.check != CheckForId(row.id)) return false;
    // Every record must end with both summary flags: conditions of its own,
    // and a check or patterns.
    if (row.header.count + row.sections.count + row.names.count == 0) return false;
    if (row.check == kNoCheck && row.patterns.count == 0) return false;
    for (uint32_t i = 0; i < row.header.count; ++i) {
      uint8_t code = row.header.data[i].comparison;
      if (code == 3 || code == 0 || code > 7) return false;
      // One header comparison code is reserved for record 7422; the section conditions below
      // refuse code 4 for every record.
      if (code == kCompareCode4 && row.id != 7422) return false;
      if (!HeaderIdOfTheTable(row.header.data[i].fieldId)) return false;
    }
    for (uint32_t i = 0; i < row.sections.count; ++i) {
      uint8_t code = row.sections.data[i].comparison;
      if (code == 3 || code == 4 || code == 0 || code > 7) return false;
      uint8_t field = row.sections.data[i].fieldId;
      if (field != kSectionVirtualSize && field != kSectionVirtualAddress &&
          field != kSectionSizeOfRawData && field != kSectionCharacteristics)
        return false;
    }
    // Names are compared for equality only, and a zero at index 8 limits them to eight characters.
    for (uint32_t i = 0; i < row.names.count; ++i)
      if (row.names.data[i].comparison != kCompareEqual || row.names.data[i].name[8] != 0)
        return false;
    if (row.patterns.count) {
      ++patterned;
      if (row.id != 10114 && row.id != 10119) return false;
    }
    if (row.parameter1.first == 1 && row.parameter1.second == 0) ++parameterOne;
    if (row.parameter1.first == 0 && row.parameter1.second == 0) ++parameterNone;
  }
  // The tallies leave 126 - 110 - 12 = 4 rows with another parameter 1, which ParameterOneIs pins
  // down one by one. As ids are unique, two patterned rows means that 10114 and 10119 both have
  // patterns.
  return parameterOne == 110 && parameterNone == 12 && patterned == 2;
}

constexpr bool PatternLengths(uint32_t id, std::initializer_list<uint8_t> lengths) {
  for (const RecordRow& row : kRecordRows) {
    if (row.id != id) continue;
    // Comparing the counts first keeps the indexing below inside the row's patterns.
    if (row.patterns.count != lengths.size()) return false;
    uint32_t i = 0;
    for (uint8_t length : lengths)
      if (row.patterns.data[i++].length != length) return false;
    return true;
  }
  return false;
}

static_assert(IdsUnique(), "detection ids must be unique");
static_assert(RowsWellFormed(), "a record row breaks the rules of the table");
// DecodePatterns takes these lengths as its write bounds, so a wrong one would leave bytes encoded
// or alter bytes beyond the pattern.
static_assert(PatternLengths(10114, {39, 20, 39, 24}) && PatternLengths(10119, {9, 23}));

// The four records whose parameter 1 is neither (1, 0) nor (0, 0).
constexpr bool ParameterOneIs(uint32_t id, uint32_t first, uint32_t second) {
  for (const RecordRow& row : kRecordRows)
    if (row.id == id) return row.parameter1.first == first && row.parameter1.second == second;
  return false;
}
static_assert(ParameterOneIs(6648, 0x1F8, 0x40) && ParameterOneIs(10124, 0x1F8, 0x40) &&
              ParameterOneIs(6649, 0x18, 0x140) && ParameterOneIs(7422, 1, 0x20));

// ---- The table the engine reads ----

// Constant but for the decoded pattern bytes and the summary flags, which the
// preparation writes.
constinit std::array<DetectionRecord, kRowCount> records = BuildRecords();

// Takes the table by reference because the addresses must be those of the static records, not of a
// copy that ends with the call.
constexpr std::array<DetectionRecord*, kRowCount> PointTo(
    std::array<DetectionRecord, kRowCount>& table) {
  std::array<DetectionRecord*, kRowCount> pointers{};
  for (uint32_t i = 0; i < kRowCount; ++i) pointers[i] = &table[i];
  return pointers;
}

constinit std::array<DetectionRecord*, kRowCount> recordPointers = PointTo(records);

// Decoding happens once for the life of the loaded module, whether or not
// the start-up that did it succeeded.
bool patternsDecoded = false;

// Subtracts kPatternDecrement from each byte, wrapping modulo 256. A second pass would subtract
// again and spoil the pattern, so the caller guards it with patternsDecoded, and no two patterns
// may share bytes.
void DecodePatterns(const DetectionRecord& record) {
  for (uint32_t p = 0; p < record.patternCount; ++p) {
    const ContentPattern& pattern = record.patterns[p];
    uint8_t* bytes = pattern.bytes;
    for (uint32_t i = 0; i < pattern.length; ++i)
      bytes[i] = static_cast<uint8_t>(bytes[i] - kPatternDecrement);
  }
}

}  // namespace

uint8_t RecordSummaryFlags(const DetectionRecord& record) {
  uint8_t flags = 0;
  // Parameters 1 to 9 and 11 (indexes 0 to 8 and 10) count as conditions;
  // 10, 12 and 13 as content examination.
  bool ownConditions = record.headerConditionCount || record.sectionConditionCount ||
                       record.nameConditionCount;
  for (uint32_t i = 0; i < kRecordParameterCount; ++i) {
    if (i == 9 || i == 11 || i == 12) continue;
    // Only the second half counts: (1, 0) adds no condition, while (0x1F8, 0x40) does.
    if (record.parameters[i].second) ownConditions = true;
  }
  bool content = record.patternCount || record.parameters[9].second ||
                 record.parameters[11].second || record.parameters[12].second || record.check;
  if (ownConditions) flags |= kRecordHasConditions;
  if (content) flags |= kRecordNeedsContent;
  return flags;
}

// May be called again: later calls skip the decoding and compute the same flags from the unchanged
// record fields.
void PrepareDetectionRecords() {
  for (DetectionRecord& record : records) {
    if (!patternsDecoded) DecodePatterns(record);
    record.summaryFlags = 0;
    record.summaryFlags = RecordSummaryFlags(record);
  }
  // Set after the loop, not inside it; otherwise only the first record would be decoded.
  patternsDecoded = true;
}

// The array stays owned here and has no null entry at its end, so callers must bound their loop
// with DetectionRecordCount. Pointers follow the order of the rows.
DetectionRecord** DetectionRecordArray() { return recordPointers.data(); }

uint32_t DetectionRecordCount() { return kRowCount; }
