// A minimal JSON writer for the tool's one-line-per-file output.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

inline std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          // Bytes outside printable ASCII are escaped one by one, so that
          // names taken from files always give valid JSON.
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", c);
          out += escape;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// Builds one JSON object, member by member.
class JsonObject {
 public:
  JsonObject& Raw(const char* key, const std::string& json) {
    text_ += (text_.empty() ? "{" : ",") + JsonString(key) + ":" + json;
    return *this;
  }
  JsonObject& Str(const char* key, const std::string& value) { return Raw(key, JsonString(value)); }
  JsonObject& Num(const char* key, int64_t value) { return Raw(key, std::to_string(value)); }
  JsonObject& Bool(const char* key, bool value) { return Raw(key, value ? "true" : "false"); }
  JsonObject& Null(const char* key) { return Raw(key, "null"); }
  std::string Done() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

inline std::string JsonArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
  return out + "]";
}
