/*
 * Runs one open file through the engine and gathers the answer in a single FileScan. The size
 * limit is applied first, then the real-type export is asked, then the records are evaluated, the
 * last two as their bits in Settings::parts say. With explain set, a collector listens to both
 * steps and its findings become JSON and readings at the end.
 */
#include "engine/file_scan.h"

#include <optional>

#include "voridev1.h"

namespace filescan {

const char* RealTypeKind(uint32_t id) {
  switch (id) {
    case VORIDEV1_REALTYPE_NULLSOFT: return "nullsoft";
    case VORIDEV1_REALTYPE_AUTOIT: return "autoit";
    case VORIDEV1_REALTYPE_CABINET: return "cabinet";
    case VORIDEV1_REALTYPE_RAR: return "rar";
    default: return "unknown";
  }
}

RealType DetectRealType(Engine& engine, const Target& target) {
  DetectionResult result = {0, 0, 0};
  const uint32_t size = static_cast<uint32_t>(target.size);
  const int32_t hit =
      target.fileSdk
          ? engine.getRealTypeByContents(0, target.handle, 0, size, 0, &result)
          : engine.getRealTypeByContentsNew(0, target.handle, 0, size, 0, target.files, &result);
  RealType out;
  // Only a return of exactly 1 is a hit; on another value the id, offset and length stay 0,
  // whatever the export left in result.
  if (hit == 1) out = {true, result.id, result.offset, result.length};
  return out;
}

FileScan Scan(Engine& engine, const RecordTable& table, const Target& target,
              const Settings& settings) {
  FileScan out;
  out.size = target.size;
  // The comparison is strict: with maxSize 100 a file of 100 bytes is evaluated, one of 101 is
  // skipped with its parts left at 0.
  if (settings.maxSize >= 0 && target.size > settings.maxSize) {
    out.skipped = true;
    return out;
  }
  out.parts = settings.parts;
  std::optional<explain::Collector> collector;
  if (settings.explain) collector.emplace(engine.setVerdictObserver);
  if (settings.parts & kRealTypePart) {
    if (collector) collector->RealTypeBegins();
    out.realType = DetectRealType(engine, target);
    if (collector) collector->RealTypeEnds();
  }
  if (settings.parts & kRecordsPart) {
    recordeval::ScannedFile scanned(target.files, target.handle, target.size);
    out.pe = scanned.isPe();
    if (collector) collector->RecordsAsked(out.pe);
    out.detections = recordeval::EvaluateRecords(scanned, table.records, table.count,
                                                 collector ? &*collector : nullptr);
  }
  if (collector) {
    const explain::FileExplanation explanation = collector->Take(table.records, table.count);
    out.explanation = explain::ExplanationJson(explanation, settings.selection);
    out.readings = explain::ExplanationReadings(explanation, settings.selection);
  }
  return out;
}

}  // namespace filescan
