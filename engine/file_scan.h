// The scan of one file as the engine makes it: the file's size, what the
// real-type export says of it, and the module's records evaluated over the
// engine's own model of it (engine/record_eval.h). One FileScan is the whole
// answer; engine/scan_json.h writes it as heurscan's JSON.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/explain.h"
#include "engine/file_identity.h"
#include "engine/json_text.h"
#include "engine/record_eval.h"

namespace filescan {

// The parts of a scan, as bits.
inline constexpr uint32_t kRealTypePart = 1;  // GetRealTypeByContents(New)
inline constexpr uint32_t kRecordsPart = 2;   // the detection records
inline constexpr uint32_t kAllParts = kRealTypePart | kRecordsPart;

struct Settings {
  uint32_t parts = kAllParts;
  int64_t maxSize = -1;  // larger files are skipped; -1: no limit
  // The same evaluation heard as it decides (engine/explain.h): what of it
  // the explanation shows.
  bool explain = false;
  explain::Selection selection;
  // The file's identity is taken (a stat of its path before it is opened),
  // for a cleaning that must find the very file the scan saw.
  bool identify = false;
};

// What the real-type export reported.
struct RealType {
  bool hit = false;
  uint32_t typeId = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};

struct FileScan {
  int32_t size = 0;
  bool skipped = false;  // larger than Settings::maxSize: nothing evaluated
  uint32_t parts = 0;    // the parts evaluated
  RealType realType;     // when kRealTypePart was evaluated
  bool pe = false;       // when kRecordsPart was evaluated
  std::vector<recordeval::Detection> detections;  // confirmed records, in table order
  // With Settings::explain: the line's "explain" member and its readings,
  // one a line; null and empty otherwise.
  Json explanation;
  std::vector<std::string> readings;
  FileIdentity identity;  // with Settings::identify
};

// The module's record table, as HeurGetDetectionInfo handed it out.
struct RecordTable {
  DetectionRecord** records = nullptr;
  uint32_t count = 0;
};

// One open file: the file-wrap object its handle belongs to, and whether
// that object is the module's own file SDK (zazavoz), whose handles the
// module's GetRealTypeByContents reads itself. Other objects (a file in
// memory) are handed to GetRealTypeByContentsNew.
struct Target {
  FileWrapObject* files = nullptr;
  int32_t handle = -1;
  int32_t size = 0;
  bool fileSdk = true;
};

// Settings::explain needs the module's SetVerdictObserver export
// (engine.setVerdictObserver).
FileScan Scan(Engine& engine, const RecordTable& table, const Target& target,
              const Settings& settings);

// What GetRealTypeByContents(New) says of one open file.
RealType DetectRealType(Engine& engine, const Target& target);

// The readable kind of a real-type id ("nullsoft", "autoit", "cabinet",
// "rar"), or "unknown".
const char* RealTypeKind(uint32_t id);

}  // namespace filescan
