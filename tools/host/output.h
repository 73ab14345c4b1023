// Standard output of the line-per-file commands: each line is written whole
// with one write and reaches the file before the next one is made, so an
// interrupted run keeps every finished line and never half a line. A failed
// write is remembered; the command then ends with exit status 2.
#pragma once

#include <atomic>
#include <string>

#include "tools/host/json.h"

// Exit statuses of every command.
inline constexpr int kExitClean = 0;      // nothing confirmed
inline constexpr int kExitDetected = 1;   // at least one record confirmed
inline constexpr int kExitError = 2;      // an input, the module or the output failed

class LineOutput {
 public:
  // Writes text and a line feed to standard output; false once any write failed.
  bool Line(const std::string& text);
  bool Line(const Json& value) { return Line(Dump(value)); }
  bool failed() const { return failed_; }
  // One line of JSON; text members are valid UTF-8 by construction.
  static std::string Dump(const Json& value);

 private:
  // Read by the walk's thread while a scan worker writes the lines.
  std::atomic<bool> failed_{false};
};

// The process's one standard output.
LineOutput& Stdout();

// Sets "path" to the path as given. A path whose bytes are not UTF-8 still
// gives valid JSON: "path" then holds it with each bad byte replaced by
// U+FFFD, and "path_bytes" the exact bytes in base64.
void PutPath(Json& line, const std::string& path);

// One line: "path" (and "path_bytes") as PutPath writes them, then the
// members of the JSON object `members` (text of one object, "{...}").
std::string WithPath(const std::string& path, const std::string& members);
std::string WithPath(const std::string& path, const Json& members);

// Reports a failed write of standard output on standard error, once.
void ReportOutputFailure();
