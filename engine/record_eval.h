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

bool HeaderConditionHolds(ScannedFile& file, const HeaderCondition& condition);
bool SectionConditionHolds(ScannedFile& file, const SectionCondition& condition);
bool NameConditionHolds(ScannedFile& file, const SectionNameCondition& condition);
bool PatternMatches(ScannedFile& file, const ContentPattern& pattern);

// The outcome of one record over one file.
struct RecordOutcome {
  bool applies = false;     // conditions and patterns hold
  bool checked = false;     // the check was called
  int32_t verdict = 0;      // the check's answer (1 without a check)
  std::string reported;     // the name the check wrote, if any
};
RecordOutcome EvaluateRecord(ScannedFile& file, const DetectionRecord& record);

struct Detection {
  uint32_t id;
  std::string name;
  std::string reported;
  int32_t verdict;
};
// Every record of the table in table order; the confirmed ones.
std::vector<Detection> EvaluateRecords(ScannedFile& file, DetectionRecord* const* table,
                                       uint32_t count);

}  // namespace recordeval
