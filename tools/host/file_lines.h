// The loop of the commands that print one JSON line per file (info,
// realtype): the walk of their path arguments, the error line and the exit
// status, shared so that every command says the same of a file it cannot
// read.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/host/json.h"
#include "tools/host/tool_engine.h"

namespace CLI {
class App;
}

// Describes the file at path through the scanner: the members of its line
// after "path" as the text of one JSON object. A status other than HS_OK
// makes an error line of the scanner's last message.
using DescribeFile = std::function<hs_status(hs_scanner* scanner, const std::string& path,
                                             std::string* members)>;

// The path arguments of such a command: files, folders and "-" as in scan.
struct FileArguments {
  std::vector<std::string> paths;
  bool nullSeparated = false;  // lists read from "-" are NUL-separated
};

// Adds PATH... and -0/--null to command; the values land in the result.
std::shared_ptr<FileArguments> AddFileArguments(CLI::App& command);

// Runs describe on every file the arguments name; an error line is
// {"path", "error"}. Exit status 0, or 2 when a file or the output failed.
int RunFileLines(ToolEngine& engine, const FileArguments& arguments, const DescribeFile& describe);
