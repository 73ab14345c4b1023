// realtype FILE...: one JSON line per file with what the module recognised.
#include <cstdio>

#include "tools/host/command.h"
#include "tools/host/open_file.h"
#include "tools/host/realtype.h"

const char* RealTypeKind(uint32_t id) {
  switch (id) {
    case 5093: return "nullsoft";
    case 5113: return "autoit";
    case 5110: return "cabinet";
    case 5108: return "rar";
    default: return "unknown";
  }
}

bool DescribeRealType(Engine& engine, const std::string& path, JsonObject& out) {
  OpenFile file(engine.Files(), path);
  if (!file.ok()) return false;
  DetectionResult result = {0, 0, 0};
  int32_t hit = engine.getRealTypeByContents(0, file.handle(), 0, static_cast<uint32_t>(file.size()),
                                             0, &result);
  out.Bool("hit", hit == 1);
  if (hit == 1) {
    out.Num("id", result.id).Str("kind", RealTypeKind(result.id));
    out.Num("offset", result.offset).Num("length", result.length);
  }
  return true;
}

namespace {

int RunRealType(Engine& engine, const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fprintf(stderr, "usage: heurscan realtype FILE...\n");
    return 2;
  }
  if (!engine.Start()) return 1;
  int status = 0;
  for (const std::string& path : args) {
    JsonObject line;
    line.Str("path", path);
    if (!DescribeRealType(engine, path, line)) {
      line.Str("error", "cannot open");
      status = 1;
    }
    std::printf("%s\n", line.Done().c_str());
  }
  return status;
}

}  // namespace

VX_REGISTER_COMMAND(realtype, "realtype", "FILE...  report the embedded content each file carries",
                    RunRealType);
