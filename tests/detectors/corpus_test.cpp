// Real files through the dispatch: every file of the real PE corpus and
// NSIS installers built here with makensis. None may crash the dispatch;
// what is recognised is printed for a reader to check by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "detectors/dispatch.h"
#include "tests/support/installed.h"
#include "tests/support/pe_builder.h"
#include "tests/support/corpus.h"

namespace fs = std::filesystem;

namespace vxtest {
namespace {

std::vector<std::string> Lines(const std::string& command) {
  std::vector<std::string> out;
  // popen hands the string to a shell, so shell built-ins such as "command -v" work here. A failed
  // popen gives the same empty list as a command that prints nothing.
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char line[4096];
  // fgets takes at most 4095 characters at a time, so a longer line would arrive as several
  // entries.
  while (fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    if (!s.empty()) out.push_back(s);
  }
  pclose(p);
  return out;
}

struct Tally {
  int files = 0;
  std::vector<std::string> hits;
};

// The ASSERT macros return from Judge alone, and the caller's loop goes on with the next file. A
// file is therefore counted only after its handle and verdict have passed, which is what lets a
// caller compare t.files with the number of paths.
void Judge(const std::string& path, Tally& t) {
  WrappedFile f(path);
  ASSERT_GE(f.handle, 0) << path;
  DetectionResult r{0, 0, 0};
  int32_t verdict = DetectRealType(f.object, f.handle, static_cast<uint32_t>(f.size), &r);
  ASSERT_TRUE(verdict == 0 || verdict == 1) << path;
  ++t.files;
  if (verdict == 1) {
    // The offset must lie inside the file, so an offset equal to the size fails too.
    ASSERT_LT(r.offset, static_cast<uint32_t>(f.size)) << path;
    t.hits.push_back(path + " id " + std::to_string(r.id) + " offset " + std::to_string(r.offset) +
                     " length " + std::to_string(r.length));
  }
}

void Report(const char* what, const Tally& t) {
  std::cout << what << ": " << t.files << " files, " << t.hits.size() << " recognised\n";
  for (const std::string& h : t.hits) std::cout << "  " << h << "\n";
}

TEST(RealFiles, TheCorpusRunsThroughTheDispatch) {
  ASSERT_NE(std::getenv("VX_SOURCE_DIR"), nullptr);
  std::vector<std::string> files = vxtest::CorpusFiles();
  VX_REQUIRE_INSTALLED(!files.empty(), "the corpus");
  Tally t;
  for (const std::string& path : files) Judge(path, t);
  // Falls short when Judge left early for some file.
  EXPECT_EQ(t.files, static_cast<int>(files.size()));
  Report("corpus", t);
}

TEST(RealFiles, InstallersBuiltWithMakensis) {
  VX_REQUIRE_INSTALLED(!Lines("command -v makensis").empty(), "makensis");
  // The process id keeps test processes running at the same time out of each other's directory.
  fs::path dir = fs::temp_directory_path() / ("detectors-nsis-" + std::to_string(getpid()));
  fs::create_directories(dir);
  {
    // The enclosing block closes the stream, so the whole payload is on disk before makensis reads
    // it.
    std::ofstream payload(dir / "payload.txt");
    for (int i = 0; i < 4000; ++i) payload << "line " << i << " of the payload\n";
  }
  Tally t;
  for (const char* compressor : {"zlib", "bzip2", "lzma", "/SOLID lzma"}) {
    // "/SOLID lzma" holds a slash and a space, so its files are named setup-solid; "zlib" simply
    // gives setup-zlib.
    std::string name = std::string("setup-") + (compressor[0] == '/' ? "solid" : compressor);
    fs::path script = dir / (name + ".nsi");
    // The unnamed stream is destroyed at the end of this statement, which flushes the script
    // before makensis is started.
    std::ofstream(script) << "SetCompressor " << compressor << "\n"
                          << "Name \"Detector test\"\n"
                          << "OutFile \"" << (dir / (name + ".exe")).string() << "\"\n"
                          << "InstallDir $TEMP\\detector-test\n"
                          << "RequestExecutionLevel user\n"
                          << "Section\n  SetOutPath $INSTDIR\n  File \""
                          << (dir / "payload.txt").string() << "\"\nSectionEnd\n";
    std::string cmd = "makensis -V1 \"" + script.string() + "\" >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << compressor;
    Judge((dir / (name + ".exe")).string(), t);
  }
  Report("makensis installers", t);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vxtest
