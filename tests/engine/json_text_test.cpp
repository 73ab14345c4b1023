// The JSON lines written by hand are the library's own compact form: every
// kind of value a line holds, every escape, and the values left to the
// library (floats, text beyond ASCII, text that is not UTF-8).
#include "engine/json_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

std::string Library(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonText, WritesWhatTheLibraryWrites) {
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  Json nested = Json::object();
  nested["path"] = "/srv/a \"quoted\" \\ name\twith\ttabs";
  nested["size"] = 8704;
  nested["realtype"] = {{"hit", true}, {"type_id", 5093}, {"kind", "nullsoft"}, {"offset", 0}};
  nested["pe"] = false;
  nested["detections"] = Json::array();
  nested["detections"].push_back({{"record_id", 10114}, {"name", "TrojanDownloader.Esaprof.A114"}, {"verdict", 1}});
  nested["none"] = nullptr;
  const Json cases[] = {
      nested,
      Json::object(),
      Json::array(),
      Json::array({1, -1, INT64_MIN, INT64_MAX, 0u, UINT64_MAX, true, nullptr, Json::array()}),
      Json(controls + "\x7f" + "end"),
      Json({{"", ""}, {"\n", "\u0001"}}),
      // Left to the library.
      Json({{"ratio", 0.5}}),
      Json({{"name", "caf\xc3\xa9"}}),
      Json({{"path", std::string("bad \xff byte")}}),
      Json::array({"ascii", "\xe2\x82\xac"}),
  };
  for (const Json& value : cases) EXPECT_EQ(JsonText(value), Library(value)) << Library(value);
}

}  // namespace
