#include "tools/host/file_lines.h"

#include <CLI/CLI.hpp>

#include <cerrno>

#include "tools/host/output.h"
#include "tools/host/scan_walk.h"

std::shared_ptr<FileArguments> AddFileArguments(CLI::App& command) {
  auto arguments = std::make_shared<FileArguments>();
  command.add_option("PATH", arguments->paths, "files or folders (walked recursively); - reads paths from stdin")
      ->required();
  command.add_flag("-0,--null", arguments->nullSeparated, "paths read from stdin are NUL-separated (find -print0)");
  return arguments;
}

int RunFileLines(Engine& engine, const FileArguments& arguments, const DescribeFile& describe) {
  if (!engine.Start()) return kExitError;
  int status = kExitClean;
  scanwalk::Options options;
  options.nullSeparated = arguments.nullSeparated;
  scanwalk::Walker walker(options);
  std::function<void(scanwalk::Visit)> visitFile = [&](scanwalk::Visit visit) {
    if (Stdout().failed()) return;
    Json line;
    PutPath(line, visit.path);
    if (visit.error.empty()) {
      OpenFile file(engine.Files(), visit.OpenPath());
      if (visit.listed && file.errorNumber() == EISDIR) {
        walker.Expand(visit.path, visitFile);  // a listed folder, walked where its line would be
        return;
      }
      if (file.ok()) describe(file, line);
      else visit.error = visit.listed ? scanwalk::NamedPathFailure(visit.path, file.errorNumber()) : file.error();
    }
    if (!visit.error.empty()) {
      line["error"] = visit.error;
      status = kExitError;
    }
    Stdout().Line(line);
  };
  walker.Run(arguments.paths, visitFile);
  return Stdout().failed() ? kExitError : status;
}
