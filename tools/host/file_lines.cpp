/*
 * Turns the paths the walker visits into output lines: describe supplies the members, or an error
 * object takes their place. A failed file raises the exit status but the walk goes on, whereas a
 * failed output turns the remaining visits into no-ops.
 */
#include "tools/host/file_lines.h"

#include <CLI/CLI.hpp>

#include <cerrno>

#include "tools/host/output.h"
#include "tools/host/scan_walk.h"

// CLI11 keeps references to the fields and fills them during parsing, so the caller must hold the
// result until then.
std::shared_ptr<FileArguments> AddFileArguments(CLI::App& command) {
  auto arguments = std::make_shared<FileArguments>();
  command.add_option("PATH", arguments->paths, "files or folders (walked recursively); - reads paths from stdin")
      ->required();
  command.add_flag("-0,--null", arguments->nullSeparated, "paths read from stdin are NUL-separated (find -print0)");
  return arguments;
}

int RunFileLines(ToolEngine& engine, const FileArguments& arguments, const DescribeFile& describe) {
  hs_engine* started = engine.Open();
  if (!started) return kExitError;
  ToolScanner scanner(started);
  if (!scanner.get()) {
    std::fprintf(stderr, "heurscan: no scanner: %s\n", hs_strerror(scanner.status()));
    return kExitError;
  }
  int status = kExitClean;
  scanwalk::Options options;
  options.nullSeparated = arguments.nullSeparated;
  scanwalk::Walker walker(options);
  // Declared as a std::function rather than auto so that the body can name itself when it hands a
  // folder back to the walker.
  std::function<void(scanwalk::Visit)> visitFile = [&](scanwalk::Visit visit) {
    if (Stdout().failed()) return;
    std::string members;
    // A visit that arrives with an error is not described; its message goes straight to the error
    // line.
    if (visit.error.empty() && describe(scanner.get(), visit.OpenPath(), &members) != HS_OK) {
      const int number = hs_scanner_last_errno(scanner.get());
      if (visit.listed && number == EISDIR) {
        walker.Expand(visit.path, visitFile);  // a listed folder, walked where its line would be
        return;
      }
      visit.error = visit.listed ? scanwalk::NamedPathFailure(visit.path, number)
                                 : hs_scanner_last_message(scanner.get());
    }
    if (!visit.error.empty()) {
      Json error;
      error["error"] = visit.error;
      members = LineOutput::Dump(error);
      status = kExitError;
    }
    Stdout().Line(WithPath(visit.path, members));
  };
  walker.Run(arguments.paths, visitFile);
  return Stdout().failed() ? kExitError : status;
}
