/*
 * Writes one cleaning result as JSON, leaving out optional members that have nothing to say;
 * "quarantine" stays and is null without an entry.
 */
#include "engine/clean_json.h"

namespace cleanjson {

Json Describe(const clean::Result& r) {
  Json out = Json::object();
  out["record_id"] = r.id;
  out["action"] = r.action;
  if (!r.name.empty()) out["name"] = ByteText(r.name);
  if (r.forced) out["forced"] = true;
  out["outcome"] = clean::OutcomeName(r.outcome);
  if (r.quarantineId.empty()) out["quarantine"] = nullptr;
  else out["quarantine"] = r.quarantineId;
  if (!r.reason.empty()) out["reason"] = r.reason;
  // Without a call, returned and code hold only their initial 0, not an answer.
  if (r.moduleCalled) {
    out["returned"] = r.returned;
    out["result"] = r.code;
    out["meaning"] = clean::ResultMeaning(r.code);
  }
  return out;
}

}  // namespace cleanjson
