// scan PATH...: one JSON line per file, with what the real-type exports say
// of it and which of the module's detection records it meets, evaluated as an
// engine evaluates them (tools/host/record_eval.h, tools/host/SCAN.md).
#include <cstdio>

#include "tools/host/command.h"
#include "tools/host/open_file.h"
#include "tools/host/realtype.h"
#include "tools/host/record_eval.h"
#include "tools/host/scan_walk.h"

namespace {

std::string DetectionsJson(const std::vector<recordeval::Detection>& detections) {
  std::vector<std::string> items;
  for (const recordeval::Detection& d : detections) {
    JsonObject item;
    item.Num("id", d.id).Str("name", d.name);
    if (!d.reported.empty()) item.Str("reported", d.reported);
    item.Num("verdict", d.verdict);
    items.push_back(item.Done());
  }
  return JsonArray(items);
}

// The line of one file; false when it could not be scanned.
bool ScanOne(Engine& engine, DetectionRecord* const* table, uint32_t count,
             const std::string& path, JsonObject& line) {
  OpenFile file(engine.Files(), path);
  if (!file.ok()) {
    line.Str("error", "cannot open");
    return false;
  }
  line.Num("size", file.size());
  JsonObject realtype;
  if (DescribeRealType(engine, path, realtype)) line.Raw("realtype", realtype.Done());
  recordeval::ScannedFile scanned(file.files(), file.handle(), file.size());
  line.Bool("pe", scanned.isPe());
  line.Raw("detections", DetectionsJson(recordeval::EvaluateRecords(scanned, table, count)));
  return true;
}

int RunScan(Engine& engine, const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr, "usage: heurscan scan PATH...\n");
    return 2;
  }
  if (!engine.Start()) return 1;
  // The engine's view of the table: through the loaded module's export.
  DetectionRecord** table = nullptr;
  uint32_t count = 0;
  if (!engine.heurGetDetectionInfo(&table, &count)) {
    std::fprintf(stderr, "HeurGetDetectionInfo failed\n");
    return 1;
  }
  int status = 0;
  for (const scanwalk::Visit& visit : scanwalk::FilesToScan(args)) {
    JsonObject line;
    line.Str("path", visit.path);
    if (!visit.error.empty()) {
      line.Str("error", visit.error);
      status = 1;
    } else if (!ScanOne(engine, table, count, visit.path, line)) {
      status = 1;
    }
    std::printf("%s\n", line.Done().c_str());
  }
  return status;
}

}  // namespace

VX_REGISTER_COMMAND(scan, "scan", "PATH...  real type and record detections of each file, "
                                  "directories recursively", RunScan);
