// Why a file got its verdicts: for each detector of the real-type walk and
// each detection record, the decision that settled it, as the evaluation
// itself took it. A Collector listens on one thread to both evaluations: it
// is the module's observer of that thread (SetVerdictObserver: detectors,
// profile rows, probe steps, check stages) and the observer of the engine's
// own evaluation of the records' conditions and patterns (record_eval.h).
// What it heard is a FileExplanation; explain_render.cpp reads it out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/record_eval.h"
#include "voridev1.h"

namespace explain {

using Json = nlohmann::ordered_json;

// A stage of a staged rule (a probe step, a check stage, the dispatch's
// snapshot), its reading with the values in place.
struct Step {
  std::string rule;
  std::string stage;
  std::string reading;
  bool held = false;
  Json values = Json::object();  // by the names of the reading's slots
};

// A profile row as a detector tested it.
struct Row {
  uint32_t index = 0;
  uint32_t count = 0;
  std::string field;  // empty for an any-of row
  uint32_t fieldIndex = 0;
  uint32_t test = 0;  // VORIDEV1_ROW_*
  uint32_t show = 0;  // VORIDEV1_SHOW_*
  uint32_t value = 0;
  uint32_t mask = 0;
  std::vector<ObservedSpan> spans;
  std::string wantedName;
  std::optional<std::array<uint8_t, 8>> name;  // named: the name found, if there was a section
  bool held = false;
  // any-of: the rows each alternative tested, up to the one that failed it
  std::vector<std::vector<Row>> alternatives;
};

enum class DetectorOutcome {
  kNotReached,  // the walk stopped before it, or never started
  kNotForKind,  // its mask leaves the file's kind out
  kProfile,     // a profile row failed
  kProbe,       // the profile held, the probe declined
  kHit,
};

struct DetectorExplanation {
  uint32_t number = 0;
  DetectorOutcome outcome = DetectorOutcome::kNotReached;
  uint32_t mask = 0;
  uint32_t kind = 0;
  std::vector<Row> profile;    // the profile's rows up to the first that failed
  std::vector<Step> steps;     // the probe's steps, the rows it tests among them
  DetectionResult result{};    // a hit's
};

// An engine condition or pattern as the engine tested it.
struct Condition {
  recordeval::ConditionKind kind{};
  uint32_t position = 0;
  uint32_t count = 0;
  bool held = false;
  std::string reading;
  Json json;
};

enum class RecordOutcome {
  kNotEvaluated,  // the file is no PE image to the engine
  kNotPrepared,   // the record asks nothing of the file
  kCondition,     // a condition or a pattern failed
  kConfirmed,     // everything held and the record has no check
  kChecked,       // everything held and the check answered
};

struct RecordExplanation {
  uint32_t id = 0;
  std::string name;
  RecordOutcome outcome = RecordOutcome::kNotEvaluated;
  std::vector<Condition> conditions;  // up to the first that failed
  std::vector<Step> steps;            // the check's stages
  int32_t verdict = 0;
  std::string reported;
};

struct FileExplanation {
  bool realtypeAsked = false;
  bool recordsAsked = false;
  bool pe = false;
  std::vector<Step> dispatch;  // the snapshot's steps: why no detector ran
  std::vector<DetectorExplanation> detectors;
  std::vector<RecordExplanation> records;
};

// Observes the calling thread while it lives. Its scope is one file: the
// real-type call between RealTypeBegins and RealTypeEnds, then the records.
class Collector final : public recordeval::EvaluationObserver {
 public:
  // Sets itself as the module's observer of this thread through set (the
  // module's SetVerdictObserver export), and removes itself when destroyed.
  explicit Collector(SetVerdictObserverFn set);
  ~Collector() override;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  void RealTypeBegins();
  void RealTypeEnds();
  // The records were asked of a file that is (not) a PE image.
  void RecordsAsked(bool pe);
  // What it heard, with the detectors behind the walk's end and the records
  // that were not evaluated filled in; the collector starts afresh.
  FileExplanation Take(DetectionRecord* const* table, uint32_t count);

  void RecordBegins(const DetectionRecord& record) override;
  void Condition(const recordeval::ConditionSeen& seen) override;
  void CheckBegins(const DetectionRecord& record) override;
  void RecordEnds(const DetectionRecord& record, const recordeval::RecordOutcome& outcome) override;

 private:
  static void VORIDEV1_CALL OnDetector(void* context, const ObservedDetector* detector);
  static void VORIDEV1_CALL OnRow(void* context, const ObservedRow* row);
  static void VORIDEV1_CALL OnStep(void* context, const ObservedStep* step);
  void Detector(const ObservedDetector& seen);
  void RowSeen(const ObservedRow& seen);
  void StepSeen(const ObservedStep& seen);

  enum class Listening { kNothing, kDispatch, kDetector, kProbe, kCheck };

  SetVerdictObserverFn set_;
  VerdictObserver observer_{};
  Listening listening_ = Listening::kNothing;
  FileExplanation file_;
  // The alternatives gathered at each depth for the any-of row above them.
  std::vector<std::vector<std::vector<Row>>> pending_;
};

// Which detectors and records an explanation shows: by default those whose
// conditions all held (every hit, every probe that ran, every record whose
// check was called) and the near misses, which failed at their last
// condition after the others held; `detectors` and `records` name the ones
// wanted instead (either alone shows that kind alone); `all` shows every one.
struct Selection {
  std::set<uint32_t> detectors;
  std::set<uint32_t> records;
  bool all = false;
};

// A detector or record that failed only at its last condition.
[[nodiscard]] bool NearMiss(const DetectorExplanation& detector);
[[nodiscard]] bool NearMiss(const RecordExplanation& record);

// The `explain` member of a scan line.
[[nodiscard]] Json ExplanationJson(const FileExplanation& file, const Selection& selection);
// Short readings, one a line: "detector 17: NumberOfSections is 5, wants 4".
[[nodiscard]] std::vector<std::string> ExplanationReadings(const FileExplanation& file,
                                                           const Selection& selection);

}  // namespace explain
