// Publisher index files for tests: laid out by the host tool's writer from
// source text, then changed byte by byte where a test needs a bad file.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "frame/le.h"
#include "pubindex/pubdir_format.h"
#include "engine/pubdir_codec.h"

namespace pubtest {

using File = std::vector<uint8_t>;

inline File BuildFrom(const std::string& source) {
  pubdir::Source parsed;
  std::string error;
  EXPECT_TRUE(pubdir::ParseSource(source, &parsed, &error)) << error;
  File file;
  EXPECT_TRUE(pubdir::BuildIndex(parsed, &file, &error)) << error;
  return file;
}

// Count block words, read and written through the encoding.
inline uint32_t Word(const File& f, uint32_t w) {
  uint8_t b[4];
  for (uint32_t i = 0; i < 4; ++i) b[i] = pubdir::DecodeByte(f.at(pubdir::kHeaderSize + 4 * w + i));
  return LoadU32(b);
}
inline void SetWord(File& f, uint32_t w, uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  for (uint32_t i = 0; i < 4; ++i) f.at(pubdir::kHeaderSize + 4 * w + i) = pubdir::EncodeByte(b[i]);
}
inline uint32_t StringBytes(const File& f) {
  return Word(f, pubdir::kWordTable1Size) + Word(f, pubdir::kWordTable2Size) +
         Word(f, pubdir::kWordTable3Size);
}
// Plain byte access behind the header.
inline uint8_t Plain(const File& f, uint32_t offset) { return pubdir::DecodeByte(f.at(offset)); }
inline void SetPlain(File& f, uint32_t offset, uint8_t v) { f.at(offset) = pubdir::EncodeByte(v); }
// A u32 of the entry data, by byte offset from its start.
inline void SetEntryWord(File& f, uint32_t at, uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  uint32_t base = pubdir::kStringDataOffset + StringBytes(f) + at;
  for (uint32_t i = 0; i < 4; ++i) SetPlain(f, base + i, b[i]);
}

// A file in the temporary directory, removed at scope end.
class TempIndex {
 public:
  explicit TempIndex(const File& bytes, const std::string& name = "pubdir.inx") {
    static int serial = 0;
    dir_ = (::testing::TempDir().empty() ? std::string("/tmp/") : ::testing::TempDir()) +
           "pubidx-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    EXPECT_EQ(mkdir(dir_.c_str(), 0700), 0) << dir_;
    path_ = dir_ + "/" + name;
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ~TempIndex() {
    std::remove(path_.c_str());
    rmdir(dir_.c_str());
  }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, path_;
};

}  // namespace pubtest
