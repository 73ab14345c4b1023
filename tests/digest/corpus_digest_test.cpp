// The import digest check on the real corpus. pefile's import parse, turned
// into text by the oracle script beside this file, is the reference: the
// module must build the same ImportListText for every file, digest it to
// OpenSSL's MD5 of that text, and confirm exactly the files whose digests a
// test table lists.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/zezavivo/zezavivo_test.h"
#include "records/checks.h"
#include "records/md5.h"
#include "tests/digest/digest_image.h"
#include "tests/digest/reference_md5.h"

namespace {

using vxtest::DigestImage;
using vxtest::HexOf;
using vxtest::ReferenceMd5;

struct Expected {
  std::string path;
  int32_t width = 1;
  std::optional<std::string> text;  // nullopt: the check ends before it has a text
  std::string reason;
};

std::string FromHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return out;
}

const std::vector<Expected>& Corpus() {
  static const std::vector<Expected> corpus = [] {
    const char* source = std::getenv("VX_SOURCE_DIR");
    std::string command = std::string("/usr/bin/python3 ") + (source ? source : ".") +
                          "/tests/digest/import_text_oracle.py";
    std::vector<Expected> out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    std::string line;
    char chunk[65536];
    while (std::fgets(chunk, sizeof chunk, pipe)) {
      line += chunk;
      if (line.empty() || line.back() != '\n') continue;
      line.pop_back();
      const size_t tab1 = line.find('\t');
      const size_t tab2 = line.find('\t', tab1 + 1);
      Expected e;
      e.path = line.substr(0, tab1);
      e.width = std::stoi(line.substr(tab1 + 1, tab2 - tab1 - 1));
      const std::string value = line.substr(tab2 + 1);
      if (value.rfind("none", 0) == 0) {
        e.reason = value;
      } else {
        e.text = value == "-" ? "" : FromHex(value);
      }
      out.push_back(e);
      line.clear();
    }
    if (pclose(pipe) != 0) out.clear();
    return out;
  }();
  return corpus;
}

std::vector<uint32_t> ImportDigestIds() {
  std::vector<uint32_t> ids;
  for (uint32_t id = 10001; id <= 10063; ++id) {
    if (id != 10012) ids.push_back(id);
  }
  for (uint32_t id = 10115; id <= 10122; ++id) ids.push_back(id);
  return ids;
}

TEST(CorpusDigest, TextAndDigestAgreeWithPefileFileByFile) {
  const std::vector<Expected>& corpus = Corpus();
  ASSERT_GE(corpus.size(), 270u) << "the oracle listed too few files: run scripts/bootstrap.sh";
  int texts = 0, managed = 0;
  for (const Expected& e : corpus) {
    DigestImage image(e.path, e.width);
    const std::optional<std::string> text = image.Text();
    if (!e.text) {
      EXPECT_EQ(text, std::nullopt) << e.path << " (" << e.reason << ")";
      managed += e.reason == "none managed";
      continue;
    }
    ASSERT_TRUE(text.has_value()) << e.path << ": no text, expected " << e.text->size() << " bytes";
    EXPECT_TRUE(*text == *e.text) << e.path << "\n module: " << *text << "\n pefile: " << *e.text;
    // Every text that is not empty has a dot, which the table's unassigned
    // rows rely on.
    if (!e.text->empty()) {
      EXPECT_NE(e.text->find('.'), std::string::npos) << e.path;
    }

    Md5Hasher hasher = {nullptr};
    ASSERT_EQ(hasher.Bind(image.object()), 1);
    uint8_t digest[16];
    ASSERT_EQ(hasher.DigestOfBuffer(text->data(), static_cast<uint32_t>(text->size()), digest), 1);
    EXPECT_EQ(HexOf(digest, 16), HexOf(ReferenceMd5(*e.text))) << e.path;
    ++texts;
  }
  // The corpus holds both kinds in numbers: native files with texts and
  // managed libraries without.
  EXPECT_GE(texts, 100);
  EXPECT_GE(managed, 100);
}

TEST(CorpusDigest, TestTableConfirmsExactlyItsFilesUnderTheirIds) {
  const std::vector<Expected>& corpus = Corpus();
  ASSERT_GE(corpus.size(), 270u);
  // Three native files with different texts, spread over the sorted list.
  std::vector<const Expected*> picked;
  std::set<std::string> pickedTexts;
  for (size_t step : {size_t{0}, corpus.size() / 2, corpus.size() - 1}) {
    for (size_t i = step; i < corpus.size() + step; ++i) {
      const Expected& e = corpus[i % corpus.size()];
      if (e.text && !e.text->empty() && !pickedTexts.count(*e.text)) {
        picked.push_back(&e);
        pickedTexts.insert(*e.text);
        break;
      }
    }
  }
  ASSERT_EQ(picked.size(), 3u);
  auto row = [](uint32_t id, const std::string& text, uint32_t report) {
    ImportDigestEntry r = {id, {}, report};
    std::memcpy(r.digest, ReferenceMd5(text).data(), 16);
    return r;
  };
  const std::vector<ImportDigestEntry> table = {
      row(10001, *picked[0]->text, 1),
      row(10120, *picked[1]->text, 1),
      row(10122, *picked[2]->text, 0),  // known but not reported
  };

  // A file is confirmed under an id when its text is that of a reported row:
  // the picked file and any other file with the same imports.
  std::map<std::string, std::set<uint32_t>> expected, confirmed;
  for (const Expected& e : corpus) {
    if (e.text == *picked[0]->text) expected[e.path].insert(10001);
    if (e.text == *picked[1]->text) expected[e.path].insert(10120);
  }
  ZvTestReset();
  const int32_t live = ZvTestLiveAllocations();
  for (const Expected& e : corpus) {
    DigestImage image(e.path, e.width);
    for (uint32_t id : ImportDigestIds()) {
      if (image.Check(id, table) == 1) confirmed[e.path].insert(id);
      // The built-in table holds no digest of any corpus file.
      EXPECT_EQ(ImportDigestCheck(0, image.object(), 0, 0, 0, 0, 0, image.image(), 0, id, 0,
                                  nullptr, 0, 0, 0, 0, 0),
                0)
          << e.path << " " << id;
    }
  }
  EXPECT_EQ(ZvTestLiveAllocations(), live) << "model arrays or text buffers left behind";
  EXPECT_EQ(confirmed, expected);
  EXPECT_TRUE(confirmed.count(picked[0]->path) && confirmed.count(picked[1]->path));
}

}  // namespace
