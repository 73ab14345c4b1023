// realtype PATH...: one JSON line per file with what the module recognised.
#include <memory>

#include "tools/host/command.h"
#include "tools/host/file_lines.h"
#include "tools/host/realtype.h"

const char* RealTypeKind(uint32_t id) {
  switch (id) {
    case VORIDEV1_REALTYPE_NULLSOFT: return "nullsoft";
    case VORIDEV1_REALTYPE_AUTOIT: return "autoit";
    case VORIDEV1_REALTYPE_CABINET: return "cabinet";
    case VORIDEV1_REALTYPE_RAR: return "rar";
    default: return "unknown";
  }
}

Json DescribeRealType(Engine& engine, int32_t handle, int32_t size) {
  DetectionResult result = {0, 0, 0};
  int32_t hit = engine.getRealTypeByContents(0, handle, 0, static_cast<uint32_t>(size), 0, &result);
  Json out;
  out["hit"] = hit == 1;
  if (hit == 1) {
    out["type_id"] = result.id;
    out["kind"] = RealTypeKind(result.id);
    out["offset"] = result.offset;
    out["length"] = result.length;
  }
  return out;
}

namespace {

std::function<int(Engine&)> DefineRealType(CLI::App& command) {
  auto arguments = AddFileArguments(command);
  return [arguments](Engine& engine) {
    return RunFileLines(engine, *arguments, [&engine](OpenFile& file, Json& line) {
      Json realtype = DescribeRealType(engine, file.handle(), file.size());
      for (auto& [key, value] : realtype.items()) line[key] = value;
    });
  };
}

}  // namespace

VX_REGISTER_COMMAND(realtype, "realtype", "report the embedded content each file carries",
                    DefineRealType);
