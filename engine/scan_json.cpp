/*
 * Copies a finished scan into the JSON of its output line and evaluates nothing itself; Describe
 * builds the object and nests what RealType and Detection return.
 */
#include "engine/scan_json.h"

namespace scanjson {

namespace {

Json Detection(const recordeval::Detection& d) {
  Json item;
  item["record_id"] = d.id;
  item["name"] = ByteText(d.name);
  if (!d.reported.empty()) item["reported"] = ByteText(d.reported);
  item["verdict"] = d.verdict;
  return item;
}

}  // namespace

Json RealType(const filescan::RealType& realType) {
  Json out;
  out["hit"] = realType.hit;
  if (realType.hit) {
    out["type_id"] = realType.typeId;
    out["kind"] = filescan::RealTypeKind(realType.typeId);
    out["offset"] = realType.offset;
    out["length"] = realType.length;
  }
  return out;
}

Json Describe(const filescan::FileScan& scan) {
  Json line = Json::object();
  line["size"] = scan.size;
  if (scan.skipped) line["skipped"] = "larger than --max-filesize";
  // The bits in parts decide, not the result: a real type looked for without a hit still gives
  // {"hit": false}, while an absent member means it was not evaluated.
  if (scan.parts & filescan::kRealTypePart) line["realtype"] = RealType(scan.realType);
  if (scan.parts & filescan::kRecordsPart) line["pe"] = scan.pe;
  // Starts as an array so that a scan without detections gives [] and not null.
  Json items = Json::array();
  for (const recordeval::Detection& d : scan.detections) items.push_back(Detection(d));
  line["detections"] = items;
  if (!scan.explanation.is_null()) line["explain"] = scan.explanation;
  return line;
}

}  // namespace scanjson
