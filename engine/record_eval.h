// The engine's evaluation of the module's detection records over one file:
// the header, section and name conditions, the content patterns, and the
// record's check called with the 17 arguments. What the records leave to the
// engine (derived header ids, selectors 606 and 610, comparison code 4, the
// patterns' match parameters, the record parameters) is decided here and
// written down in tools/host/SCAN.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame/file_wrap.h"
#include "pemodel/pe_image.h"
#include "records/detection_record.h"
#include "engine/engine_image.h"

namespace recordeval {

// The engine's view of one open file: its own BlockCache and PeImage, built
// the way an engine builds them, and shared by every record of the file.
class ScannedFile {
 public:
  // The handle stays the caller's; it must outlive this object.
  ScannedFile(FileWrapObject* files, int32_t handle, int32_t size);
  ScannedFile(const ScannedFile&) = delete;
  ScannedFile& operator=(const ScannedFile&) = delete;

  // True when the model could be set up and the file is a PE image to the
  // engine: "MZ" at 0 and "PE\0\0" at e_lfanew.
  bool isPe() const { return isPe_; }
  // 1 (PE32) or 2 (PE32+), taken from the optional header's Magic.
  int32_t width() const { return model_.width(); }

  PeImage* image() { return model_.image(); }
  FileWrapObject* files() const { return files_; }
  int32_t handle() const { return handle_; }
  int32_t size() const { return size_; }

 private:
  FileWrapObject* files_;
  int32_t handle_;
  int32_t size_;
  EngineImage model_;
  bool isPe_ = false;
};

// The name buffer handed to a check as argument 12 (at least 49 bytes).
inline constexpr uint32_t kNameBufferSize = 64;
static_assert(kNameBufferSize >= VORIDEV1_NAME_BUFFER_MIN);

// The value of a header field id, or nothing when the file has no such value
// (unreadable header, unknown id, derived value that does not exist).
std::optional<uint32_t> HeaderFieldValue(ScannedFile& file, uint16_t fieldId);
// The section a selector names: index, header and 9-byte name.
struct SelectedSection {
  int32_t index = -1;
  PeSectionHeader header{};
  char name[9] = {};
};
std::optional<SelectedSection> SelectSection(ScannedFile& file, uint16_t selector);
std::optional<uint32_t> SectionFieldValue(const PeSectionHeader& header, uint8_t fieldId);
// One comparison; false for a code the engine does not know.
bool Compare(uint8_t comparison, uint32_t field, uint32_t value);

// The names an explanation gives: of a header field id ("NumberOfSections",
// "Import.Size", "entry byte 4"), a section selector ("section[2]", "the
// entry section"), a section field id, and what a comparison wants ("at
// most "; "" for equal; null for a code the engine does not know).
std::string HeaderFieldName(uint16_t fieldId);
std::string SelectorName(uint16_t selector);
std::string SectionFieldName(uint8_t fieldId);
const char* ComparisonWords(uint8_t comparison);

// What a condition or a pattern found in the file, for an observer of the
// evaluation; filled only when asked for.
struct ConditionFound {
  std::optional<uint32_t> value;        // header and section conditions: the field's value
  std::optional<SelectedSection> section;  // section and name conditions: the section selected
  int64_t start = -1;                   // patterns: the file offset the window starts at
  uint32_t window = 0;                  // patterns: the bytes read from there
  std::vector<uint8_t> bytes;           // patterns: the bytes at the window's start
};

bool HeaderConditionHolds(ScannedFile& file, const HeaderCondition& condition,
                          ConditionFound* found = nullptr);
bool SectionConditionHolds(ScannedFile& file, const SectionCondition& condition,
                           ConditionFound* found = nullptr);
bool NameConditionHolds(ScannedFile& file, const SectionNameCondition& condition,
                        ConditionFound* found = nullptr);
bool PatternMatches(ScannedFile& file, const ContentPattern& pattern,
                    ConditionFound* found = nullptr);

// The outcome of one record over one file.
struct RecordOutcome {
  bool applies = false;     // conditions and patterns hold
  bool checked = false;     // the check was called
  int32_t verdict = 0;      // the check's answer (1 without a check)
  std::string reported;     // the name the check wrote, if any
};

// The decisions of EvaluateRecord, told as it takes them: the record, each
// condition and pattern it tests up to the first that fails (the header,
// section and name conditions, then the patterns: `position` counts them
// all in that order, out of `count`), the call of the check (the module's
// own observer hears the check's stages in between) and the outcome.
enum class ConditionKind : uint8_t { kHeader, kSection, kName, kPattern };
struct ConditionSeen {
  ConditionKind kind;
  uint32_t index;  // within its own array
  uint32_t position;
  uint32_t count;
  const void* condition;  // the HeaderCondition, SectionCondition, SectionNameCondition or ContentPattern
  const ConditionFound& found;
  bool held;
};
class EvaluationObserver {
 public:
  virtual ~EvaluationObserver() = default;
  virtual void RecordBegins(const DetectionRecord& record) = 0;
  virtual void Condition(const ConditionSeen& seen) = 0;
  virtual void CheckBegins(const DetectionRecord& record) = 0;
  virtual void RecordEnds(const DetectionRecord& record, const RecordOutcome& outcome) = 0;
};

RecordOutcome EvaluateRecord(ScannedFile& file, const DetectionRecord& record,
                             EvaluationObserver* observer = nullptr);

struct Detection {
  uint32_t id;
  std::string name;
  std::string reported;
  int32_t verdict;
};
// Every record of the table in table order; the confirmed ones.
std::vector<Detection> EvaluateRecords(ScannedFile& file, DetectionRecord* const* table,
                                       uint32_t count, EvaluationObserver* observer = nullptr);

}  // namespace recordeval
