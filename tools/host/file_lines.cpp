#include "tools/host/file_lines.h"

#include "tools/host/output.h"
#include "tools/host/scan_walk.h"

int RunFileLines(Engine& engine, const std::vector<std::string>& paths, const DescribeFile& describe) {
  if (!engine.Start()) return kExitError;
  int status = kExitClean;
  scanwalk::Walker walker({});
  walker.Run(paths, [&](scanwalk::Visit visit) {
    if (Stdout().failed()) return;
    Json line;
    PutPath(line, visit.path);
    if (visit.error.empty()) {
      OpenFile file(engine.Files(), visit.path);
      if (file.ok()) describe(file, line);
      else visit.error = file.error();
    }
    if (!visit.error.empty()) {
      line["error"] = visit.error;
      status = kExitError;
    }
    Stdout().Line(line);
  });
  return Stdout().failed() ? kExitError : status;
}
