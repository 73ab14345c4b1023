// A FileExplanation read out: which detectors and records to show, their
// JSON and their one-line readings.
#include <algorithm>

#include "engine/explain.h"
#include "engine/explain_text.h"

namespace explain {

namespace {

// A row failed at the last of its profile after the others held; an any-of
// row only when one of its alternatives failed so in turn.
bool FailedAtLast(const Row& row) {
  // The index counts from 0: index 2 of count 3 is the last row. A profile of a single row is no
  // near miss, since nothing held before it. For an any-of row the same test is put to the last
  // row of each alternative, to any depth of nesting.
  if (row.held || row.index + 1 != row.count) return false;
  if (row.test != VORIDEV1_ROW_ANY_OF) return row.count >= 2;
  return std::any_of(row.alternatives.begin(), row.alternatives.end(),
                     [](const std::vector<Row>& rows) { return !rows.empty() && FailedAtLast(rows.back()); });
}

// The step that decided: the last that decided against the file, else the
// last of all.
const Step* DecidingStep(const std::vector<Step>& steps) {
  // Walks backwards, because a step that did not hold may be followed by others that did. The
  // pointer returned is into the vector and is good only while that is unchanged.
  for (auto s = steps.rbegin(); s != steps.rend(); ++s)
    if (!s->held) return &*s;
  return steps.empty() ? nullptr : &steps.back();
}

Json StepJson(const Step& step) {
  Json json;
  json["rule"] = step.rule;
  json["stage"] = step.stage;
  json["held"] = step.held;
  json["reading"] = step.reading;
  json["values"] = step.values;
  return json;
}

Json StepsJson(const std::vector<Step>& steps) {
  // Made an array from the start, so that no steps give an empty list.
  Json list = Json::array();
  for (const Step& step : steps) list.push_back(StepJson(step));
  return list;
}

const char* OutcomeName(DetectorOutcome outcome) {
  // There is no default case, so that a compiler which checks enum switches can point out an
  // outcome added later. The empty string answers only a value outside the enum.
  switch (outcome) {
    case DetectorOutcome::kNotReached: return "not reached";
    case DetectorOutcome::kNotForKind: return "not for kind";
    case DetectorOutcome::kProfile: return "profile";
    case DetectorOutcome::kProbe: return "probe";
    case DetectorOutcome::kHit: return "hit";
  }
  return "";
}

const char* OutcomeName(RecordOutcome outcome) {
  switch (outcome) {
    case RecordOutcome::kNotEvaluated: return "not evaluated";
    case RecordOutcome::kNotPrepared: return "not prepared";
    case RecordOutcome::kCondition: return "condition";
    case RecordOutcome::kConfirmed: return "confirmed";
    case RecordOutcome::kChecked: return "checked";
  }
  return "";
}

// The detector that accepted the file, 0 for none.
uint32_t Accepting(const FileExplanation& file) {
  // The first hit in list order counts, which is the order in which the detectors were recorded.
  for (const DetectorExplanation& d : file.detectors)
    if (d.outcome == DetectorOutcome::kHit) return d.number;
  return 0;
}

std::string Reading(const FileExplanation& file, const DetectorExplanation& d) {
  switch (d.outcome) {
    // Two things keep a detector from running. If another one hit, its number is named; if none
    // did, the dispatch must have stopped early and its deciding step gives the reason. With a hit
    // by detector 3, detector 7 reads "not reached: detector 3 accepted the file first".
    case DetectorOutcome::kNotReached: {
      if (const uint32_t hit = Accepting(file))
        return "not reached: detector " + std::to_string(hit) + " accepted the file first";
      const Step* step = DecidingStep(file.dispatch);
      return "not run: " + (step ? step->reading : std::string("the real-type call ended first"));
    }
    case DetectorOutcome::kNotForKind:
      return std::string("not for ") + (d.kind == 2 ? "PE32+" : "PE32") + " files (mask " +
             std::to_string(d.mask) + ")";
    case DetectorOutcome::kProfile:
      // Only the last row recorded is read out, as the one at which the profile ended.
      return d.profile.empty() ? "its profile failed" : RowReading(d.profile.back());
    case DetectorOutcome::kProbe: {
      const Step* step = DecidingStep(d.steps);
      // The rule's name goes before the reading. A probe that left no step still gets a sentence.
      return "passed its profile; " +
             (step ? step->rule + ": " + step->reading : std::string("the probe declined"));
    }
    case DetectorOutcome::kHit:
      return "hit: type " + std::to_string(d.result.id) + " at " + Hex(d.result.offset) +
             ", length " + std::to_string(d.result.length);
  }
  return "";
}

std::string Reading(const RecordExplanation& r) {
  switch (r.outcome) {
    case RecordOutcome::kNotEvaluated: return "not evaluated: the file is no PE image to the engine";
    case RecordOutcome::kNotPrepared: return "not evaluated: the record asks nothing of the file";
    case RecordOutcome::kCondition: {
      // The Collector sets kCondition together with adding a condition, so this answers only an
      // explanation filled in some other way.
      if (r.conditions.empty()) return "a condition failed";
      const Condition& c = r.conditions.back();
      // Positions count from 0 and are shown from 1: position 1 with count 3 reads "(condition 2
      // of 3)".
      return c.reading + " (condition " + std::to_string(c.position + 1) + " of " +
             std::to_string(c.count) + ")";
    }
    case RecordOutcome::kConfirmed: return "passed its conditions; confirmed without a check";
    case RecordOutcome::kChecked: {
      std::string text = "passed its conditions; ";
      // The check's own steps say more than its number, so the verdict is read out only when there
      // are none.
      const Step* step = DecidingStep(r.steps);
      text += step ? step->rule + ": " + step->reading
                   : "the check answered " + std::to_string(r.verdict);
      // The reported text may hold control bytes or quotes. Printable escapes both, so the quotes
      // around it stay unambiguous.
      if (!r.reported.empty())
        text += "; reported \"" +
                Printable(reinterpret_cast<const uint8_t*>(r.reported.data()),
                          static_cast<uint32_t>(r.reported.size())) +
                "\"";
      return text;
    }
  }
  return "";
}

// The order of the tests matters: all wins over everything, then names, then the default choice.
// Naming a detector or a record switches both lists to named entries, so a selection that names
// only record 5 shows no detector. With nothing named, a detector shows if it got past its profile
// or failed at its last row.
bool Shown(const Selection& s, const DetectorExplanation& d) {
  if (s.all) return true;
  if (!s.detectors.empty() || !s.records.empty()) return s.detectors.count(d.number) > 0;
  return d.outcome == DetectorOutcome::kHit || d.outcome == DetectorOutcome::kProbe || NearMiss(d);
}

// Follows the same order as for detectors. By default a record shows if it passed its conditions
// or missed only the last.
bool Shown(const Selection& s, const RecordExplanation& r) {
  if (s.all) return true;
  if (!s.detectors.empty() || !s.records.empty()) return s.records.count(r.id) > 0;
  return r.outcome == RecordOutcome::kChecked || r.outcome == RecordOutcome::kConfirmed ||
         NearMiss(r);
}

Json DetectorJson(const FileExplanation& file, const DetectorExplanation& d) {
  Json json;
  json["detector"] = d.number;
  json["outcome"] = OutcomeName(d.outcome);
  json["reading"] = Reading(file, d);
  json["near_miss"] = NearMiss(d);
  switch (d.outcome) {
    case DetectorOutcome::kNotForKind:
      json["mask"] = d.mask;
      json["kind"] = d.kind;
      break;
    case DetectorOutcome::kProfile:
      if (!d.profile.empty()) json["row"] = RowJson(d.profile.back());
      break;
    case DetectorOutcome::kProbe:
      // The deciding step is also among the steps below; it is given by itself so that a reader of
      // the JSON need not search for it.
      if (const Step* step = DecidingStep(d.steps)) json["step"] = StepJson(*step);
      json["steps"] = StepsJson(d.steps);
      break;
    case DetectorOutcome::kHit:
      json["type_id"] = d.result.id;
      json["offset"] = d.result.offset;
      json["length"] = d.result.length;
      json["steps"] = StepsJson(d.steps);
      break;
    case DetectorOutcome::kNotReached:
      break;
  }
  return json;
}

Json RecordJson(const RecordExplanation& r) {
  Json json;
  json["record_id"] = r.id;
  json["name"] = Printable(reinterpret_cast<const uint8_t*>(r.name.data()),
                           static_cast<uint32_t>(r.name.size()));
  json["outcome"] = OutcomeName(r.outcome);
  json["reading"] = Reading(r);
  json["near_miss"] = NearMiss(r);
  if (r.outcome == RecordOutcome::kCondition && !r.conditions.empty())
    json["condition"] = r.conditions.back().json;
  // A confirmed record gets this object too, although no check ran for it: it carries the verdict
  // and whatever steps were recorded.
  if (r.outcome == RecordOutcome::kChecked || r.outcome == RecordOutcome::kConfirmed) {
    Json check;
    check["answer"] = r.verdict;
    if (!r.reported.empty())
      check["reported"] = Printable(reinterpret_cast<const uint8_t*>(r.reported.data()),
                                    static_cast<uint32_t>(r.reported.size()));
    if (const Step* step = DecidingStep(r.steps)) check["stage"] = StepJson(*step);
    check["stages"] = StepsJson(r.steps);
    json["check"] = check;
  }
  return json;
}

}  // namespace

bool NearMiss(const DetectorExplanation& detector) {
  // The outcome has to be tested first, because the profile rows stay in the explanation after a
  // probe or a hit.
  return detector.outcome == DetectorOutcome::kProfile && !detector.profile.empty() &&
         FailedAtLast(detector.profile.back());
}

bool NearMiss(const RecordExplanation& record) {
  if (record.outcome != RecordOutcome::kCondition || record.conditions.empty()) return false;
  const Condition& last = record.conditions.back();
  // Position 2 of 3 that did not hold is a near miss, as the two before it held. A sole condition
  // is not, as with profiles of one row.
  return !last.held && last.position + 1 == last.count && last.count >= 2;
}

// A part that was not asked for has no key at all, while one that was asked for but shows nothing
// has an empty list. The dispatch steps are given whatever the selection names.
Json ExplanationJson(const FileExplanation& file, const Selection& selection) {
  Json json;
  if (file.realtypeAsked) {
    if (!file.dispatch.empty()) json["dispatch"] = StepsJson(file.dispatch);
    Json detectors = Json::array();
    for (const DetectorExplanation& d : file.detectors)
      if (Shown(selection, d)) detectors.push_back(DetectorJson(file, d));
    json["detectors"] = detectors;
  }
  if (file.recordsAsked) {
    json["records_evaluated"] = file.pe;
    Json records = Json::array();
    for (const RecordExplanation& r : file.records)
      if (Shown(selection, r)) records.push_back(RecordJson(r));
    json["records"] = records;
  }
  return json;
}

std::vector<std::string> ExplanationReadings(const FileExplanation& file,
                                             const Selection& selection) {
  std::vector<std::string> lines;
  // A selection by name wants only the lines of what it names, so the general lines on dispatch
  // and on a file that is no PE image are left out. With all set they stay.
  const bool namedOnly = !selection.all && (!selection.detectors.empty() || !selection.records.empty());
  if (file.realtypeAsked) {
    // Null when the dispatch told no step, and then there is no general line.
    const Step* step = DecidingStep(file.dispatch);
    if (step && !namedOnly) lines.push_back("detectors: " + step->reading);
    for (const DetectorExplanation& d : file.detectors)
      if (Shown(selection, d))
        lines.push_back("detector " + std::to_string(d.number) + ": " + Reading(file, d));
  }
  if (file.recordsAsked) {
    // The default selection hides records that were not evaluated, so this one line tells why none
    // is listed.
    if (!file.pe && !namedOnly)
      lines.push_back("records: the file is no PE image to the engine: no record is evaluated");
    for (const RecordExplanation& r : file.records)
      if (Shown(selection, r)) lines.push_back("record " + std::to_string(r.id) + ": " + Reading(r));
  }
  return lines;
}

}  // namespace explain
