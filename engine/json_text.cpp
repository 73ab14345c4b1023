#include "engine/json_text.h"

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
std::string JsonText(const Json& value) {
  std::string out;
  out.reserve(256);
  if (AppendCompact(value, out)) return out;
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

