// The loop of the commands that print one JSON line per file (info,
// realtype): the walk of their path arguments, the open, the error line
// and the exit status, shared so that every command says the same of a
// file it cannot read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tools/host/json.h"
#include "engine/open_file.h"

namespace CLI {
class App;
}

// Adds the members of one opened file to its line (after "path").
using DescribeFile = std::function<void(OpenFile& file, Json& line)>;

// The path arguments of such a command: files, folders and "-" as in scan.
struct FileArguments {
  std::vector<std::string> paths;
  bool nullSeparated = false;  // lists read from "-" are NUL-separated
};

// Adds PATH... and -0/--null to command; the values land in the result.
std::shared_ptr<FileArguments> AddFileArguments(CLI::App& command);

// Runs describe on every file the arguments name; an error line is
// {"path", "error"}. Exit status 0, or 2 when a file or the output failed.
int RunFileLines(Engine& engine, const FileArguments& arguments, const DescribeFile& describe);
