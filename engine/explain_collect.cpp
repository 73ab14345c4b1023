// The Collector: what the module's observer and the engine's record
// evaluation tell, gathered into a FileExplanation as it comes.
#include <cstdio>
#include <cstring>

#include "engine/explain.h"
#include "engine/explain_text.h"

namespace explain {

namespace {

// A value of a step as its reading shows it and as JSON.
void PutValue(const ObservedValue& v, std::string* shown, Json* json) {
  // Each case fills both outputs, and a kind unknown here gives "?" and null, so a slot in a
  // reading is never left with the text of an earlier value.
  switch (v.kind) {
    case VORIDEV1_VALUE_NUMBER:
      *shown = std::to_string(v.number);
      *json = v.number;
      return;
    case VORIDEV1_VALUE_HEX:
      *shown = Hex(v.number);
      *json = v.number;
      return;
    case VORIDEV1_VALUE_SIGNED: {
      // The 32 bits are read again as two's complement: 0xFFFFFFFF shows as "-1", while 16 shows
      // as "0x10" through Hex. The JSON gets the signed number in both cases.
      const int32_t value = static_cast<int32_t>(v.number);
      *shown = value < 0 ? std::to_string(value) : Hex(v.number);
      *json = value;
      return;
    }
    case VORIDEV1_VALUE_REAL: {
      // A double arrives as two 32-bit halves. The high half is widened before the shift, since
      // shifting a 32-bit value by 32 is undefined. High 0x3FF80000 with low 0 gives 1.5, shown as
      // "1.500"; the JSON keeps the unrounded double.
      const uint64_t bits = static_cast<uint64_t>(v.high) << 32 | v.number;
      double real = 0;
      std::memcpy(&real, &bits, sizeof real);
      char text[32];
      std::snprintf(text, sizeof text, "%.3f", real);
      *shown = text;
      *json = real;
      return;
    }
    case VORIDEV1_VALUE_BYTES:
      *shown = SpacedHex(v.bytes, v.length);
      *json = *shown;
      return;
    case VORIDEV1_VALUE_TEXT:
      *shown = Printable(v.bytes, v.length);
      *json = *shown;
      return;
    case VORIDEV1_VALUE_DIGEST:
      *shown = PlainHex(v.bytes, v.length);
      *json = *shown;
      return;
    default:
      *shown = "?";
      *json = nullptr;
      return;
  }
}

// The step with its reading's slots filled: "{name}" takes the next value.
Step MakeStep(const ObservedStep& seen) {
  // Values are matched to slots by order and not by name; the name only becomes the JSON key. The
  // reading "at {offset} of {size}" with a hex value 16 and a number 300 becomes "at 0x10 of 300",
  // with values offset 16 and size 300. A name used twice keeps the later value in the JSON,
  // though both show in the reading.
  Step step;
  step.rule = seen.rule ? seen.rule : "";
  step.stage = seen.stage ? seen.stage : "";
  step.held = seen.held != 0;
  uint32_t next = 0;
  for (const char* c = seen.reading ? seen.reading : ""; *c; ++c) {
    if (*c != '{') {
      step.reading += *c;
      continue;
    }
    const char* end = std::strchr(c, '}');
    // A brace that is not closed ends the reading there; what was built before it is kept.
    if (!end) break;
    const std::string name(c + 1, end);
    std::string shown = "?";
    Json json = nullptr;
    // With fewer values than slots, the slots left over show "?" and are null in the JSON.
    if (next < seen.valueCount && seen.values) PutValue(seen.values[next], &shown, &json);
    ++next;
    step.reading += shown;
    step.values[name] = json;
    // Leaves c on the closing brace, which the loop's own increment then steps over.
    c = end;
  }
  return step;
}

// Copies strings, spans and name bytes out of the observed row, so that the Row holds no pointer
// into memory that belongs to the caller of the callback.
Row MakeRow(const ObservedRow& seen) {
  Row row;
  row.index = seen.index;
  row.count = seen.count;
  row.field = seen.field ? seen.field : "";
  row.fieldIndex = seen.fieldIndex;
  row.test = seen.test;
  row.show = seen.show;
  row.value = seen.value;
  row.mask = seen.mask;
  if (seen.spans) row.spans.assign(seen.spans, seen.spans + seen.spanCount);
  row.wantedName = seen.wantedName ? seen.wantedName : "";
  // A section name is a fixed 8 bytes and need not end in a zero, so it is copied whole. Without a
  // name row.name stays empty, which RowReading reads as a section that is not there.
  if (seen.name) {
    std::array<uint8_t, 8> name{};
    std::memcpy(name.data(), seen.name, name.size());
    row.name = name;
  }
  row.held = seen.held != 0;
  return row;
}

Condition MakeCondition(const recordeval::ConditionSeen& seen) {
  Condition c;
  c.kind = seen.kind;
  c.position = seen.position;
  c.count = seen.count;
  c.held = seen.held;
  // The text and JSON are made at once, while the condition that seen points to is at hand; only
  // these results are kept.
  ConditionReading(seen, &c.reading, &c.json);
  return c;
}

}  // namespace

// The context is this object's address, so the collector must stay where it is for as long as the
// observer is set. The callbacks are filled in before the observer is handed over. With a null
// setter nothing is registered, and only the direct calls of the engine add to the explanation.
Collector::Collector(SetVerdictObserverFn set) : set_(set) {
  observer_.context = this;
  observer_.detector = OnDetector;
  observer_.row = OnRow;
  observer_.step = OnStep;
  if (set_) set_(&observer_);
}

Collector::~Collector() {
  // Replaces the observer with null, since its context would point to a destroyed object.
  if (set_) set_(nullptr);
}

// The three static callbacks turn the context back into the collector and drop a call that lacks
// its context or its data.
void VORIDEV1_CALL Collector::OnDetector(void* context, const ObservedDetector* detector) {
  if (context && detector) static_cast<Collector*>(context)->Detector(*detector);
}
void VORIDEV1_CALL Collector::OnRow(void* context, const ObservedRow* row) {
  if (context && row) static_cast<Collector*>(context)->RowSeen(*row);
}
void VORIDEV1_CALL Collector::OnStep(void* context, const ObservedStep* step) {
  if (context && step) static_cast<Collector*>(context)->StepSeen(*step);
}

// listening_ decides where later steps and rows go. Until a detector begins, steps belong to the
// dispatch.
void Collector::RealTypeBegins() {
  file_.realtypeAsked = true;
  listening_ = Listening::kDispatch;
}

void Collector::RealTypeEnds() { listening_ = Listening::kNothing; }

void Collector::RecordsAsked(bool pe) {
  file_.recordsAsked = true;
  file_.pe = pe;
}

void Collector::Detector(const ObservedDetector& seen) {
  // Detectors that run inside a record's check are ignored. They would otherwise add entries to
  // file_.detectors, whose size Take uses to find the first detector not reached.
  if (listening_ == Listening::kNothing || listening_ == Listening::kCheck) return;
  if (seen.phase == VORIDEV1_DETECTOR_NOT_FOR_KIND) {
    DetectorExplanation d;
    d.number = seen.number;
    d.outcome = DetectorOutcome::kNotForKind;
    d.mask = seen.mask;
    d.kind = seen.kind;
    file_.detectors.push_back(std::move(d));
    return;
  }
  if (seen.phase == VORIDEV1_DETECTOR_BEGINS) {
    DetectorExplanation d;
    d.number = seen.number;
    // A provisional outcome: it stands when neither a probe nor a hit follows, which then means
    // that the profile turned the file away.
    d.outcome = DetectorOutcome::kProfile;
    file_.detectors.push_back(std::move(d));
    // Alternatives left over from the detector before must not end up in an any-of row of this
    // one.
    pending_.clear();
    listening_ = Listening::kDetector;
    return;
  }
  if (file_.detectors.empty()) return;
  DetectorExplanation& d = file_.detectors.back();
  if (seen.phase == VORIDEV1_DETECTOR_PROBES) {
    d.outcome = DetectorOutcome::kProbe;
    pending_.clear();
    listening_ = Listening::kProbe;
  } else if (seen.phase == VORIDEV1_DETECTOR_ENDS) {
    // Any other answer leaves kProfile or kProbe as it was, which tells how far the detector got.
    if (seen.answer == 1) {
      d.outcome = DetectorOutcome::kHit;
      d.result = seen.result;
    }
    listening_ = Listening::kDispatch;
  }
}

void Collector::RowSeen(const ObservedRow& seen) {
  if ((listening_ != Listening::kDetector && listening_ != Listening::kProbe) ||
      file_.detectors.empty())
    return;
  DetectorExplanation& d = file_.detectors.back();
  Row row = MakeRow(seen);
  // An any-of row comes after the rows of its alternatives, one level deeper.
  if (row.test == VORIDEV1_ROW_ANY_OF && seen.depth + 1 < pending_.size()) {
    row.alternatives = std::move(pending_[seen.depth + 1]);
    // A moved-from vector has no promised content, so it is emptied before the next any-of row of
    // this depth collects its alternatives.
    pending_[seen.depth + 1].clear();
  }
  if (seen.depth == 0 && listening_ == Listening::kProbe) {
    // A row the probe tests of a section header it read: a step of the probe.
    Step step;
    step.rule = "probe";
    step.stage = "section row";
    step.reading = RowReading(row);
    step.held = row.held;
    step.values = RowJson(row);
    d.steps.push_back(std::move(step));
    return;
  }
  if (seen.depth == 0) {
    // Rows are kept in the order they came; the renderer takes the last as the one that ended the
    // profile.
    d.profile.push_back(std::move(row));
    return;
  }
  // Rows below the top wait here by depth until their any-of row arrives. A row at depth 1 needs
  // two slots, of which slot 0 stays empty.
  if (pending_.size() <= seen.depth) pending_.resize(seen.depth + 1);
  std::vector<std::vector<Row>>& alternatives = pending_[seen.depth];
  // Index 0 starts a new alternative: rows with the indexes 0, 1, 0 become two alternatives, of
  // two rows and of one. The test for empty keeps back() valid if the first row has another index.
  if (seen.index == 0 || alternatives.empty()) alternatives.emplace_back();
  alternatives.back().push_back(std::move(row));
}

void Collector::StepSeen(const ObservedStep& seen) {
  switch (listening_) {
    case Listening::kDispatch:
      file_.dispatch.push_back(MakeStep(seen));
      return;
    case Listening::kDetector:
    case Listening::kProbe:
      if (!file_.detectors.empty()) file_.detectors.back().steps.push_back(MakeStep(seen));
      return;
    case Listening::kCheck:
      if (!file_.records.empty()) file_.records.back().steps.push_back(MakeStep(seen));
      return;
    case Listening::kNothing:
      return;
  }
}

void Collector::RecordBegins(const DetectionRecord& record) {
  RecordExplanation r;
  r.id = record.detectionId;
  // The name field may fill its whole array without a zero, so its length is bounded by the array.
  r.name.assign(record.name, strnlen(record.name, sizeof record.name));
  r.outcome = RecordOutcome::kNotPrepared;
  file_.records.push_back(std::move(r));
}

void Collector::Condition(const recordeval::ConditionSeen& seen) {
  if (file_.records.empty()) return;
  RecordExplanation& r = file_.records.back();
  // Set at each condition, held or not; RecordEnds replaces it when the record applies. If it
  // stays, the last condition in the list is the one read out as the reason.
  r.outcome = RecordOutcome::kCondition;
  r.conditions.push_back(MakeCondition(seen));
}

// From here until RecordEnds, steps go to the record that RecordBegins added last.
void Collector::CheckBegins(const DetectionRecord&) { listening_ = Listening::kCheck; }

void Collector::RecordEnds(const DetectionRecord&, const recordeval::RecordOutcome& outcome) {
  listening_ = Listening::kNothing;
  if (file_.records.empty()) return;
  RecordExplanation& r = file_.records.back();
  // A record that does not apply keeps kCondition, or kNotPrepared if no condition was seen.
  if (outcome.applies) r.outcome = outcome.checked ? RecordOutcome::kChecked : RecordOutcome::kConfirmed;
  r.verdict = outcome.verdict;
  r.reported = outcome.reported;
}

// Hands over the explanation and resets the collector for the next file, while the observer stays
// set.
FileExplanation Collector::Take(DetectionRecord* const* table, uint32_t count) {
  FileExplanation out = std::move(file_);
  file_ = FileExplanation{};
  listening_ = Listening::kNothing;
  pending_.clear();
  // The detectors the walk did not reach, in table order.
  if (out.realtypeAsked) {
    // Each detector met has added one entry, so with 3 entries the walk stopped after number 3 and
    // the fill starts at 4. This relies on detectors being reported in table order without gaps.
    for (uint32_t number = static_cast<uint32_t>(out.detectors.size()) + 1; number <= VORIDEV1_DETECTOR_COUNT; ++number) {
      DetectorExplanation d;
      d.number = number;
      out.detectors.push_back(d);
    }
  }
  // The records of a file that is no PE image, which the engine does not
  // evaluate.
  if (out.recordsAsked && !out.pe && table) {
    for (uint32_t i = 0; i < count; ++i) {
      // Null entries of the table are skipped, so the list can be shorter than count.
      if (!table[i]) continue;
      RecordExplanation r;
      r.id = table[i]->detectionId;
      r.name.assign(table[i]->name, strnlen(table[i]->name, sizeof table[i]->name));
      out.records.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace explain
