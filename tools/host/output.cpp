#include "tools/host/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/base64.h"

bool LineOutput::Line(const std::string& text) {
  if (failed_) return false;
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
    done += size_t(n);
  }
  return true;
}

namespace {

// The compact form nlohmann's dump writes, for the values the lines hold:
// objects, arrays, integers, booleans, null and ASCII text. False for
// anything else (a float, text with bytes of 0x80 and above), which the
// library's own writer then takes whole. The escapes are the library's: a
// backslash before the quote and the backslash, the short forms of
// backspace, form feed, line feed, return and tab, and \u00xx for the
// other control bytes.
bool AppendText(const std::string& text, std::string& out) {
  out += '"';
  size_t plain = 0;  // start of the run of bytes that go out as they are
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) return false;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
  }
  out.append(text, plain, std::string::npos);
  out += '"';
  return true;
}

bool AppendCompact(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        if (!AppendText(key, out)) return false;
        out += ':';
        if (!AppendCompact(member, out)) return false;
      }
      out += '}';
      return true;
    }
    case Json::value_t::array: {
      out += '[';
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ',';
        if (!AppendCompact(value[i], out)) return false;
      }
      out += ']';
      return true;
    }
    case Json::value_t::string: return AppendText(value.get_ref<const std::string&>(), out);
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
    case Json::value_t::null: out += "null"; return true;
    case Json::value_t::number_integer: out += std::to_string(value.get<int64_t>()); return true;
    case Json::value_t::number_unsigned: out += std::to_string(value.get<uint64_t>()); return true;
    default: return false;
  }
}

}  // namespace

// Written by hand for the common lines: the library's writer checks and
// escapes text a character at a time, which was most of the cost of a line.
std::string LineOutput::Dump(const Json& value) {
  std::string out;
  out.reserve(256);
  if (AppendCompact(value, out)) return out;
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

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
    if (extra > n - i - 1) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      code = (code << 6) | (p[i + k] & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    static constexpr uint32_t kMinimum[4] = {0, 0x80, 0x800, 0x10000};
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
  line.back() = ',';
  line.append(members, 1, std::string::npos);
  return line;
}

std::string WithPath(const std::string& path, const Json& members) {
  return WithPath(path, LineOutput::Dump(members));
}
