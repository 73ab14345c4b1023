// info FILE...: one JSON line per file with the PE image model as the module
// sees it, written by libheurscan (hs_model_json): the engine builds the
// BlockCache and the PeImage itself and lets the model fill them, as a
// record check would. Keys: tools/host/INFO.md.
#include "tools/host/command.h"
#include "tools/host/file_lines.h"

namespace {

std::function<int(ToolEngine&)> DefineInfo(CLI::App& command) {
  auto arguments = AddFileArguments(command);
  return [arguments](ToolEngine& engine) {
    return RunFileLines(engine, *arguments,
                        [](hs_scanner* scanner, const std::string& path, std::string* members) {
                          char* json = nullptr;
                          hs_status status = hs_model_json(scanner, path.c_str(), &json);
                          *members = TakeText(json);
                          return status;
                        });
  };
}

}  // namespace

VX_REGISTER_COMMAND(info, "info", "print the PE image model of each file as JSON", DefineInfo);
