// realtype PATH...: one JSON line per file with what the module recognised,
// from the real-type part of libheurscan's scan alone.
#include <memory>

#include "tools/host/command.h"
#include "tools/host/file_lines.h"
#include "tools/host/output.h"

namespace {

// {"hit": false} or {"hit": true, "type_id", "kind", "offset", "length"}.
hs_status DescribeRealType(hs_scanner* scanner, const std::string& path, std::string* members) {
  ToolResult result;
  hs_status status = hs_scan_path(scanner, path.c_str(), result.out());
  if (status != HS_OK) return status;
  unsigned int id = 0, offset = 0, length = 0;
  Json out;
  out["hit"] = hs_result_realtype(result.get(), &id, &offset, &length) == 1;
  if (out["hit"].get<bool>()) {
    out["type_id"] = id;
    out["kind"] = hs_realtype_name(id);
    out["offset"] = offset;
    out["length"] = length;
  }
  *members = LineOutput::Dump(out);
  return HS_OK;
}

std::function<int(ToolEngine&)> DefineRealType(CLI::App& command) {
  auto arguments = AddFileArguments(command);
  return [arguments](ToolEngine& engine) {
    return RunFileLines(engine, *arguments,
                        [](hs_scanner* scanner, const std::string& path, std::string* members) {
                          hs_scanner_set_option(scanner, HS_OPTION_PARTS, HS_PART_REALTYPE);
                          return DescribeRealType(scanner, path, members);
                        });
  };
}

}  // namespace

VX_REGISTER_COMMAND(realtype, "realtype", "report the embedded content each file carries",
                    DefineRealType);
