// The host tool's writer and reader of the index: source text round trips,
// the canonical layout, the source form's errors, and the tool's command
// line, including the index shipped with the build.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/pubindex/index_fixture.h"

namespace {

using pubtest::File;

// Canonical source: what the reader writes back. Escapes, shared strings,
// every optional statement.
const char kCanonical[] =
    "vendor \"Voridev Publisher Index 0001 \\x01\\\"draft\\\\\"\n"
    "reserved 3 4000000000\n"
    "publisher \"Quillfeather Bundleware\" \"Quillfeather Code Signing CA\" verdict 1 name \"PUA.Quillfeather.Bundler\"\n"
    "publisher \"Ozzle\\x00wick\\xff\" \"Quillfeather Code Signing CA\" verdict 0 name \"Clean.Ozzlewick\" extra 7\n"
    "certificate \"Wobbleton Code Signing CA\" \"Wobbleton Trust Services\" verdict 4294967295 name \"PUA.Quillfeather.Bundler\"\n"
    "exclusion \"Fernhollow Software Foundry\" \"Fernhollow Signing\" extra 9\n"
    "trailer \"not read\\x0a\"\n";

// Reads an index and writes it back as source text. The check is an EXPECT because gtest's fatal
// assertions need a function that returns void; after a failed read the caller still gets text,
// made from whatever the Source then holds.
std::string Dump(const File& file) {
  pubdir::Source source;
  std::string error;
  EXPECT_TRUE(pubdir::ReadIndex(file, &source, &error)) << error;
  return pubdir::FormatSource(source);
}

TEST(PubdirCodecTest, SourceAndFileRoundTripExactly) {
  const File built = pubtest::BuildFrom(kCanonical);
  // The comparison is byte for byte, so kCanonical must follow FormatSource exactly: its order of
  // statements and fields, decimal numbers and lower-case hex escapes. A change to the formatter
  // means a change to that text.
  EXPECT_EQ(Dump(built), kCanonical);
  EXPECT_EQ(pubtest::BuildFrom(Dump(built)), built);
  // The same source in another spelling builds the same bytes.
  const std::string spelled =
      "# a comment\n\n"
      "   reserved 0x3 4000000000   # trailing comment\n"
      "vendor \"Voridev Publisher Index 0001 \\x01\\\"draft\\\\\"\n"
      "exclusion \"Fernhollow Software Foundry\" \"Fernhollow Signing\" extra 0x9\n"
      "publisher \"Quillfeather Bundleware\" \"Quillfeather Code Signing CA\" name \"PUA.Quillfeather.Bundler\" verdict 1\n"
      "certificate \"Wobbleton Code Signing CA\" \"Wobbleton Trust Services\" verdict 0xFFFFFFFF name \"PUA.Quillfeather.Bundler\"\n"
      "publisher \"Ozzle\\x00wick\\xFF\" \"Quillfeather Code Signing CA\" verdict 0 name \"Clean.Ozzlewick\" extra 7\n"
      "trailer \"not read\\x0A\"\r\n";
  // The spelling differs in comments, spacing, hex numbers, the order of fields and of statement
  // kinds, and a CRLF line end. The two publishers keep their order relative to each other.
  EXPECT_EQ(pubtest::BuildFrom(spelled), built);
}

TEST(PubdirCodecTest, WriterStoresEachStringOnceInOrderOfFirstUse) {
  const File f = pubtest::BuildFrom(kCanonical);
  // Table 1: four distinct first strings; table 2: three (one shared);
  // table 3: two names (one shared by a publisher and a certificate).
  EXPECT_EQ(pubtest::Word(f, pubdir::kWordTable1Strings), 4u);
  // Both publishers name "Quillfeather Code Signing CA", so four entries need only three second
  // strings.
  EXPECT_EQ(pubtest::Word(f, pubdir::kWordTable2Strings), 3u);
  EXPECT_EQ(pubtest::Word(f, pubdir::kWordTable3Strings), 2u);
  // The value is above 2^31, so it also shows that the word is kept unsigned.
  EXPECT_EQ(pubtest::Word(f, pubdir::kWordReserved2), 4000000000u);
  // The first string stored is the first entry's, after its length byte.
  EXPECT_EQ(pubtest::Plain(f, pubdir::kStringDataOffset), 23);
  EXPECT_EQ(pubtest::Plain(f, pubdir::kStringDataOffset + 1), 'Q');
  // The header is stored plain: magic, version, vendor.
  EXPECT_EQ(std::string(f.begin(), f.begin() + 6), std::string("DSIX\x01\x01", 6));
}

TEST(PubdirCodecTest, ReaderRefusesFilesOutsideTheWritersLayout) {
  const File good = pubtest::BuildFrom(kCanonical);
  struct Case {
    const char* what;
    void (*change)(File&);
  } cases[] = {
      {"checksum", [](File& f) { f[pubdir::kChecksumOffset] ^= 1; }},
      {"magic", [](File& f) { f[0] = 'X'; }},
      {"version", [](File& f) { f[5] = 2; }},
      {"end inside the entry data", [](File& f) { f.resize(f.size() - 12); }},
      {"table sizes that do not match the strings", [](File& f) {
         pubtest::SetWord(f, pubdir::kWordTable1Size, pubtest::Word(f, pubdir::kWordTable1Size) + 1);
         pubtest::SetWord(f, pubdir::kWordTable2Size, pubtest::Word(f, pubdir::kWordTable2Size) - 1);
         // One size grows by 1 and the other shrinks by 1, so the total still holds, and the
         // checksum is mended. Only a comparison of each table's size with its own strings can
         // refuse this file. The module's loader uses the total alone and accepts such a shift.
         pubdir::FixChecksum(&f);
       }},
      {"two entries' strings swapped in the table", [](File& f) {
         // Point the first publisher at the fourth first string: the order of first use breaks.
         pubtest::SetEntryWord(f, 0, 3);
         // Index 3 is valid in a table of four strings and the checksum is mended, so the order of
         // first use is the only rule left to break.
         pubdir::FixChecksum(&f);
       }},
  };
  for (const Case& c : cases) {
    // Each case damages its own copy, so faults do not add up.
    File f = good;
    c.change(f);
    pubdir::Source source;
    std::string error;
    EXPECT_FALSE(pubdir::ReadIndex(f, &source, &error)) << c.what;
    // A refusal has to come with a reason, as the tool has nothing else to show its user.
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

TEST(PubdirCodecTest, SourceErrorsNameTheirLine) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"publisher \"abcd\" \"efgh\" verdict 1\n", "1: 'publisher' needs a verdict and a name"},
      {"\npublisher \"abcd\" \"efgh\" verdict x name \"n\"\n", "2: verdict: expected a 32-bit number"},
      {"publisher \"abcd\" \"efgh\" verdict 4294967296 name \"n\"\n", "1: verdict: expected a 32-bit number"},
      {"exclusion \"abcd\" \"efgh\" verdict 1\n", "1: unexpected field 'verdict'"},
      {"exclusion \"abcd\"\n", "1: expected two quoted strings after 'exclusion'"},
      {"exclusion \"ab\\q\" \"efgh\"\n", "1: bad escape (use \\\" \\\\ or \\xHH)"},
      {"exclusion \"ab\\x4\" \"efgh\"\n", "1: bad escape (use \\\" \\\\ or \\xHH)"},
      {"exclusion \"abcd\" efgh\n", "1: expected two quoted strings after 'exclusion'"},
      {"exclusion \"abcd\" \"efgh\n", "1: unterminated string"},
      {"publish \"abcd\" \"efgh\"\n", "1: unknown statement 'publish'"},
      {"vendor \"a\"\nvendor \"b\"\n", "2: a second 'vendor'"},
      {"vendor \"123456789012345678901234567890123456789012345678901\"\n",
       "1: vendor: longer than its 50-byte field"},
  };
  for (const auto& c : cases) {
    pubdir::Source source;
    std::string error;
    EXPECT_FALSE(pubdir::ParseSource(c.text, &source, &error)) << c.text;
    // The whole message is compared, including the line number that starts it. Lines count from 1
    // and blank ones are included, so the case with an empty first line reports 2. 4294967296 is
    // 2^32, one more than a verdict can hold.
    EXPECT_EQ(error, c.message) << c.text;
  }
  // Strings that do not fit their length byte cannot be laid out.
  pubdir::Source source;
  std::string error;
  // The parser takes a string of 256 bytes; the limit belongs to the layout, so BuildIndex is
  // where it is refused. 255 is the largest length one byte can hold.
  ASSERT_TRUE(pubdir::ParseSource("exclusion \"" + std::string(256, 'a') + "\" \"abcd\"\n", &source, &error));
  File out;
  EXPECT_FALSE(pubdir::BuildIndex(source, &out, &error));
  // The same Source is used again, so the build below succeeds only if ParseSource drops the
  // earlier 256-byte entry.
  ASSERT_TRUE(pubdir::ParseSource("exclusion \"" + std::string(255, 'a') + "\" \"abcd\"\n", &source, &error));
  EXPECT_TRUE(pubdir::BuildIndex(source, &out, &error));
}

// ---- the command line ----

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs the command through the shell and returns its exit code, or -1 if it could not be started
// or did not exit normally. popen passes on standard output alone, so the redirection is what
// brings error messages into the output. Paths in the command are not quoted and must hold no
// spaces or shell characters.
int RunTool(const std::string& command, std::string* output) {
  std::string full = command + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  size_t n;
  // Clearing here lets a test use one string for several runs.
  output->clear();
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) output->append(buffer, n);
  // The pipe is read to its end first; closing it earlier could cut the tool off while it still
  // writes.
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(PubdirToolTest, BuildAndDumpThroughTheCommandLine) {
  const std::string tool = Env("VX_BINARY_DIR") + "/bin/heurscan";
  // The array ends in a zero that is not part of the source, hence the - 1.
  pubtest::TempIndex source(File(kCanonical, kCanonical + sizeof kCanonical - 1), "index.src");
  const std::string index = source.dir() + "/out.inx";
  std::string output;
  ASSERT_EQ(RunTool(tool + " pubdir build " + source.path() + " -o " + index, &output), 0) << output;
  EXPECT_EQ(RunTool(tool + " pubdir dump " + index, &output), 0);
  // Errors share this output, so equality also shows that the dump printed nothing besides the
  // source text.
  EXPECT_EQ(output, kCanonical);
  const std::string text = ReadText(index);
  // The tool and the writer called in this process must produce the same bytes.
  EXPECT_EQ(File(text.begin(), text.end()), pubtest::BuildFrom(kCanonical));
  // TempIndex deletes only its own file and then calls rmdir, which fails on a directory that
  // still holds something. The output must be gone before source is destroyed.
  std::remove(index.c_str());
}

TEST(PubdirToolTest, BuildRefusesWhatTheModuleWouldRefuseAndWarnsOfInertNames) {
  const std::string tool = Env("VX_BINARY_DIR") + "/bin/heurscan";
  // "Abc" has three bytes. The writer itself can lay out such a string, so the refusal has to come
  // from the tool's own check before it saves an index the loader would turn down.
  const std::string tooShort = "publisher \"Abc\" \"Abcd\" verdict 1 name \"N\"\n";
  pubtest::TempIndex shortSource(File(tooShort.begin(), tooShort.end()), "short.src");
  std::string output;
  EXPECT_EQ(RunTool(tool + " pubdir build " + shortSource.path() + " -o " + shortSource.dir() + "/x.inx", &output), 2);
  EXPECT_NE(output.find("shorter than 4 bytes"), std::string::npos) << output;

  const std::string longName = "publisher \"Abcd\" \"Abcd\" verdict 1 name \"" + std::string(49, 'n') + "\"\n";
  pubtest::TempIndex longSource(File(longName.begin(), longName.end()), "long.src");
  const std::string out = longSource.dir() + "/x.inx";
  // A name that is too long is only a warning: the exit code stays 0 and the index is written,
  // which is why it is removed below.
  EXPECT_EQ(RunTool(tool + " pubdir build " + longSource.path() + " -o " + out, &output), 0);
  EXPECT_NE(output.find("never reported"), std::string::npos) << output;
  std::remove(out.c_str());

  EXPECT_EQ(RunTool(tool + " pubdir dump " + longSource.path(), &output), 2) << "a source is not an index";
  EXPECT_EQ(RunTool(tool + " pubdir build " + longSource.path(), &output), 2) << "no -o";
}

// The module directory's index is the repository's source, built.
TEST(PubdirToolTest, ShippedIndexIsTheDefaultSourceBuilt) {
  const std::string shipped = ReadText(Env("VX_MODULE_DIR") + "/pubdir.inx");
  // ReadText gives an empty string for a missing file, so this stops the test before two empty
  // texts could be compared.
  ASSERT_FALSE(shipped.empty());
  const std::string source = ReadText(Env("VX_SOURCE_DIR") + "/data/pubdir.src");
  ASSERT_FALSE(source.empty());
  const File file(shipped.begin(), shipped.end());
  // An edit of data/pubdir.src makes this fail until the index in the module directory is built
  // again.
  EXPECT_EQ(file, pubtest::BuildFrom(source));
  // The shipped file must also survive the way through text and back, so a dump of it loses
  // nothing.
  EXPECT_EQ(pubtest::BuildFrom(Dump(file)), file);
}

}  // namespace
