/*
 * Sends lines to standard output through the write system call, outside stdio's buffer, and builds
 * JSON lines that begin with a path. Line keeps a failure flag, so one failed write makes every
 * later call on that object return false at once.
 */
#include "tools/host/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/base64.h"

bool LineOutput::Line(const std::string& text) {
  if (failed_) return false;
  // The line feed is joined on first so that one write can carry the whole line.
  std::string line = text + "\n";
  size_t done = 0;
  while (done < line.size()) {
    ssize_t n = write(STDOUT_FILENO, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      ReportOutputFailure();
      return false;
    }
    // A short write resumes at the first unsent byte.
    done += size_t(n);
  }
  return true;
}

std::string LineOutput::Dump(const Json& value) { return JsonText(value); }

LineOutput& Stdout() {
  static LineOutput out;
  return out;
}

void ReportOutputFailure() {
  static bool reported = false;
  if (reported) return;
  reported = true;
  std::fprintf(stderr, "heurscan: cannot write the output: %s\n", std::strerror(errno));
}

namespace {

bool IsUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    size_t extra;
    uint32_t code;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; code = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; code = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; code = c & 0x07; }
    else return false;
    // Refuses a sequence cut off by the end of the text before its missing bytes are read; i < n
    // keeps the subtraction from wrapping.
    if (extra > n - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the two-byte minimum 0x80, so it is refused.
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

}  // namespace

void PutPath(Json& line, const std::string& path) {
  line["path"] = path;
  if (!IsUtf8(path)) line["path_bytes"] = Base64(path);
}

std::string WithPath(const std::string& path, const std::string& members) {
  Json head;
  PutPath(head, path);
  std::string line = LineOutput::Dump(head);
  if (members.size() <= 2) return line;  // "{}": nothing to add
  // Splices two objects: {"path":"a"} and {"x":1} become {"path":"a","x":1}, the closing brace
  // turning into the comma and members losing its opening one.
  line.back() = ',';
  line.append(members, 1, std::string::npos);
  return line;
}

std::string WithPath(const std::string& path, const Json& members) {
  return WithPath(path, LineOutput::Dump(members));
}
