// The engine's JSON (heurscan's output lines): nlohmann's ordered objects, so
// that members come out in the order they are added and two runs can be
// compared line by line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

// Text made of a file's bytes (section names, import names, detection names):
// every byte becomes the code point of the same value, so any byte string
// gives valid JSON and is recovered exactly by encoding the text as Latin-1.
inline Json ByteText(const std::string& bytes) {
  std::string utf8;
  utf8.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      utf8 += static_cast<char>(c);
    } else {
      utf8 += static_cast<char>(0xC0 | (c >> 6));
      utf8 += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return utf8;
}

// Builds one JSON object, member by member.
class JsonObject {
 public:
  JsonObject& Raw(const char* key, Json value) {
    value_[key] = std::move(value);
    return *this;
  }
  JsonObject& Str(const char* key, const std::string& bytes) { return Raw(key, ByteText(bytes)); }
  JsonObject& Num(const char* key, int64_t value) { return Raw(key, value); }
  JsonObject& Bool(const char* key, bool value) { return Raw(key, value); }
  JsonObject& Null(const char* key) { return Raw(key, nullptr); }
  Json Done() const { return value_; }
  Json& value() { return value_; }

 private:
  Json value_ = Json::object();
};

inline Json JsonArray(std::vector<Json> items) {
  Json out = Json::array();
  for (Json& item : items) out.push_back(std::move(item));
  return out;
}

// One line of JSON text, as nlohmann's compact dump writes it; text members
// are valid UTF-8 by construction.
std::string JsonText(const Json& value);
