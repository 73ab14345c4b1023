// The three publisher-index checks over files signed for real: certificates
// made with openssl at test time, PE files from the fixture builder and from
// the real corpus signed with osslsigncode, and indexes naming those
// publishers laid out by the host tool's writer. Fixtures with strings
// planted at chosen offsets pin down the window rules, the name-length rule
// and the code-signing marker.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "engine/pubdir_codec.h"
#include "frame/le.h"
#include "pemodel/block_cache.h"
#include "pemodel/pe_model.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "pubindex/publisher_index.h"
#include "records/checks.h"
#include "tests/support/corpus.h"
#include "tests/support/installed.h"
#include "tests/support/pe_builder.h"

extern "C" int32_t CreateFileWrapObject(FileWrapObject** out);
extern "C" void DeleteFileWrapObject(FileWrapObject* object);

namespace fs = std::filesystem;
using vxtest::Bytes;

namespace {

// ---- files and commands ----

Bytes ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool Shell(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& s) { return "'" + s + "'"; }

// The certificate table of a PE file: {file offset, size} of directory 4.
struct Table {
  uint32_t offset, size;
};
uint32_t DirectoriesOffset(const Bytes& file) {
  uint32_t opt = vxtest::GetU32(file, 0x3C) + 24;
  return opt + (vxtest::GetU16(file, opt) == 0x20B ? 112 : 96);
}
Table CertificateTable(const Bytes& file) {
  uint32_t at = DirectoriesOffset(file) + 4 * 8;
  return {vxtest::GetU32(file, at), vxtest::GetU32(file, at + 4)};
}
// A file whose signature stays in its last bytes while the header no longer
// points at it.
Bytes WithoutCertificateDirectory(Bytes file) {
  uint32_t at = DirectoriesOffset(file) + 4 * 8;
  std::memset(file.data() + at, 0, 8);
  return file;
}

// ---- signing ----

// Self-signed code-signing certificates of invented publishers, made once per
// run in a temporary directory.
class Signer {
 public:
  static Signer& Get() {
    static Signer signer;
    return signer;
  }
  bool ok() const { return ok_; }
  const fs::path& dir() const { return dir_; }

  // Signs input with the named certificate into dir/outName; empty on failure.
  fs::path Sign(const std::string& cert, const fs::path& input, const std::string& outName) {
    fs::path out = dir_ / outName;
    fs::remove(out);
    std::string command = "osslsigncode sign -certs " + Quoted((dir_ / (cert + ".pem")).string()) +
                          " -key " + Quoted((dir_ / (cert + ".key")).string()) +
                          " -n 'Example helper' -in " + Quoted(input.string()) + " -out " +
                          Quoted(out.string());
    return Shell(command) ? out : fs::path();
  }

 private:
  Signer() {
    dir_ = fs::temp_directory_path() / ("pubcheck-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ok_ = Make("quill", "/CN=Quillfeather Code Signing CA/O=Quillfeather Bundleware/L=Fernhollow Park") &&
          Make("wobble", "/CN=Wobbleton Trust Services/O=Wobbleton Software Guild") &&
          Make("fern", "/CN=Fernhollow Software Foundry Signing/O=Fernhollow Software Foundry");
  }
  ~Signer() { fs::remove_all(dir_); }
  bool Make(const std::string& name, const std::string& subject) {
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout " +
                          Quoted((dir_ / (name + ".key")).string()) + " -out " +
                          Quoted((dir_ / (name + ".pem")).string()) + " -subj " + Quoted(subject) +
                          " -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature";
    return Shell(command);
  }
  fs::path dir_;
  bool ok_ = false;
};

// An unsigned PE32 from the fixture builder, large enough for every window.
Bytes UnsignedFixture() {
  vxtest::PeBuilder b;
  b.AddSection(".data", Bytes(0x3400, 0x5A));
  return b.Build();
}

// The first 32-bit file of the real corpus of a modest size, or empty.
fs::path CorpusFile() {
  static fs::path chosen = [] {
    for (const std::string& path : vxtest::CorpusFiles()) {
      std::error_code ec;
      auto size = fs::file_size(path, ec);
      if (ec || size < 0x4000 || size > 0x80000) continue;
      Bytes head = ReadBytes(path);
      uint32_t pe = vxtest::GetU32(head, 0x3C);
      if (pe + 26 > head.size() || vxtest::GetU16(head, pe + 4) != 0x14C ||
          vxtest::GetU16(head, pe + 24) != 0x10B || CertificateTable(head).size != 0)
        continue;
      return fs::path(path);
    }
    return fs::path();
  }();
  return chosen;
}

// ---- running a check as the engine does ----

struct Verdict {
  int32_t result;
  bool nameWritten;
  std::string name;
  bool operator==(const Verdict&) const = default;
};
void PrintTo(const Verdict& v, std::ostream* os) {
  *os << "{" << v.result << ", " << (v.nameWritten ? "\"" + v.name + "\"" : "no name") << "}";
}
const Verdict kNothing{0, false, ""};
Verdict Reported(int32_t result, const std::string& name) { return {result, true, name}; }

constexpr uint8_t kUntouched = 0xCC;

Verdict RunCheck(RecordCheck check, const Bytes& file, uint32_t detectionId) {
  vxtest::WrappedFile f(file);
  const int32_t live = ZvTestLiveAllocations();
  BlockCache cache;
  EXPECT_EQ(InitBlockCache(&cache, f.object, f.handle, f.size, 4096, 16), 1);
  PeImage image;
  EXPECT_EQ(InitPeImage(&image, f.object, f.handle, f.size, &cache, 1), 1);
  char name[64];
  std::memset(name, kUntouched, sizeof name);
  int32_t result = check(0, f.object, f.handle, static_cast<uint32_t>(f.size), 0, 0, 0, &image, 0,
                         detectionId, 0, name, 0, 0, 0, 0, 0);
  ReleasePeImage(&image);
  ReleaseBlockCache(&cache);
  EXPECT_EQ(ZvTestLiveAllocations(), live) << "the check left memory behind";
  Verdict v{result, false, ""};
  for (size_t i = 0; i < sizeof name; ++i)
    if (static_cast<uint8_t>(name[i]) != kUntouched) v.nameWritten = true;
  if (v.nameWritten) {
    const char* end = static_cast<const char*>(std::memchr(name, 0, sizeof name));
    EXPECT_NE(end, nullptr) << "the name was written without its zero";
    v.name = std::string(static_cast<const char*>(name), end ? end : name + sizeof name);
    for (const char* p = end ? end + 1 : name + sizeof name; p < name + sizeof name; ++p)
      EXPECT_EQ(static_cast<uint8_t>(*p), kUntouched) << "written beyond the name's zero";
  }
  return v;
}
Verdict Publisher(const Bytes& file) { return RunCheck(PublisherCheck, file, 6648); }
Verdict Certificate(const Bytes& file) { return RunCheck(CertificateCheck, file, 6649); }
Verdict CodeSigning(const Bytes& file) { return RunCheck(CodeSigningCheck, file, 10124); }

class PublisherChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ZvTestReset();
    ASSERT_EQ(CreateFileWrapObject(&object_), 1);
  }
  void TearDown() override {
    FreePublisherIndex();
    DeleteFileWrapObject(object_);
  }

  // Lays out the index with the host tool's writer and loads it.
  void UseIndex(const std::string& source) {
    FreePublisherIndex();
    pubdir::Source parsed;
    std::string error;
    ASSERT_TRUE(pubdir::ParseSource(source, &parsed, &error)) << error;
    std::vector<uint8_t> file;
    ASSERT_TRUE(pubdir::BuildIndex(parsed, &file, &error)) << error;
    fs::path path = fs::temp_directory_path() / ("pubcheck-index-" + std::to_string(getpid()) + ".inx");
    WriteBytes(path, Bytes(file.begin(), file.end()));
    ASSERT_EQ(LoadPublisherIndex(path.c_str(), object_), 1) << source;
    fs::remove(path);
  }

  Bytes SignedWith(const std::string& cert, const Bytes& unsignedFile) {
    Signer& s = Signer::Get();
    if (!s.ok()) return {};
    fs::path input = s.dir() / ("in-" + cert + ".exe");
    WriteBytes(input, unsignedFile);
    fs::path out = s.Sign(cert, input, "signed-" + cert + ".exe");
    return out.empty() ? Bytes() : ReadBytes(out);
  }

  FileWrapObject* object_ = nullptr;
};

// The strings of the three certificates, as their subjects carry them.
const char kQuillO[] = "Quillfeather Bundleware";
const char kQuillCN[] = "Quillfeather Code Signing CA";
const char kQuillL[] = "Fernhollow Park";

std::string Entry(const char* list, const std::string& first, const std::string& second,
                  int verdict = 1, const std::string& name = "") {
  std::string line = std::string(list) + " \"" + first + "\" \"" + second + "\"";
  if (std::string(list) != "exclusion") line += " verdict " + std::to_string(verdict) + " name \"" + name + "\"";
  return line + "\n";
}

TEST_F(PublisherChecksTest, SignedFilesReportTheirPublisherAndCertificateEntries) {
  const Bytes quill = SignedWith("quill", UnsignedFixture());
  const Bytes wobble = SignedWith("wobble", UnsignedFixture());
  ASSERT_FALSE(quill.empty()) << "openssl or osslsigncode failed";
  ASSERT_FALSE(wobble.empty());
  ASSERT_GT(CertificateTable(quill).size, 0u);
  // A small table: PublisherCheck takes the last 8192 bytes, which hold it.
  ASSERT_LE(CertificateTable(quill).size, 2048u);

  UseIndex(Entry("publisher", "Ozzlewick Media", "Ozzlewick Partners", 1, "PUA.Ozzlewick") +
           Entry("publisher", kQuillO, kQuillCN, 1, "PUA.Quillfeather.Bundler") +
           Entry("publisher", "Wobbleton Software Guild", "Wobbleton Trust Services", 2, "PUA.Wobbleton") +
           Entry("certificate", kQuillCN, kQuillL, 3, "PUA.Quillfeather.Issued"));
  EXPECT_EQ(Publisher(quill), Reported(1, "PUA.Quillfeather.Bundler"));
  EXPECT_EQ(Publisher(wobble), Reported(2, "PUA.Wobbleton"));
  EXPECT_EQ(Certificate(quill), Reported(3, "PUA.Quillfeather.Issued"));
  EXPECT_EQ(Certificate(wobble), kNothing) << "publisher entries are not CertificateCheck's";
  // Unsigned, the same file has no strings to find.
  EXPECT_EQ(Publisher(UnsignedFixture()), kNothing);
  EXPECT_EQ(Certificate(UnsignedFixture()), kNothing);
  // Only one of the two strings is no report.
  UseIndex(Entry("publisher", kQuillO, "Quillfeather Absent Second", 1, "PUA.Quillfeather.Bundler"));
  EXPECT_EQ(Publisher(quill), kNothing);
}

TEST_F(PublisherChecksTest, SignedCorpusFileIsReported) {
  const fs::path corpus = CorpusFile();
  VX_REQUIRE_INSTALLED(!corpus.empty(), "an unsigned PE32 file of the corpus");
  const Bytes signedFile = SignedWith("fern", ReadBytes(corpus));
  ASSERT_FALSE(signedFile.empty()) << "osslsigncode could not sign " << corpus;
  UseIndex(Entry("publisher", "Fernhollow Software Foundry", "Fernhollow Software Foundry Signing", 1,
                 "PUA.Fernhollow.Foundry") +
           Entry("certificate", "Fernhollow Software Foundry Signing", "Fernhollow Software Foundry",
                 1, "PUA.Fernhollow.Certificate"));
  EXPECT_EQ(Publisher(signedFile), Reported(1, "PUA.Fernhollow.Foundry")) << corpus;
  EXPECT_EQ(Certificate(signedFile), Reported(1, "PUA.Fernhollow.Certificate")) << corpus;
  EXPECT_EQ(Publisher(ReadBytes(corpus)), kNothing) << corpus;
  // The same file with its directory entry cleared but the signature still at
  // its end: the record for files without a table looks for the marker, and
  // this certificate's subject carries none.
  EXPECT_EQ(CodeSigning(WithoutCertificateDirectory(signedFile)), kNothing);
  // Signed by the publisher whose certificate carries " Code Signing ", it is.
  const Bytes quill = SignedWith("quill", ReadBytes(corpus));
  ASSERT_FALSE(quill.empty());
  UseIndex(Entry("publisher", kQuillO, kQuillCN, 1, "PUA.Quillfeather.Bundler"));
  EXPECT_EQ(CodeSigning(WithoutCertificateDirectory(quill)), Reported(1, "PUA.Quillfeather.Bundler"));
  EXPECT_EQ(Publisher(quill), Reported(1, "PUA.Quillfeather.Bundler"));
}

TEST_F(PublisherChecksTest, ExclusionsVetoByBothStringsOrByTheFirstAlone) {
  const Bytes quill = SignedWith("quill", UnsignedFixture());
  ASSERT_FALSE(quill.empty());
  const std::string reporting = Entry("publisher", kQuillO, kQuillCN, 1, "PUA.Quillfeather.Bundler") +
                                Entry("certificate", kQuillO, kQuillCN, 1, "PUA.Quillfeather.Issued");
  const struct {
    const char* what;
    std::string exclusion;
    Verdict publisher, certificate;
  } cases[] = {
      {"both strings in the window", Entry("exclusion", kQuillL, kQuillO), kNothing, kNothing},
      {"only the first string", Entry("exclusion", kQuillL, "Fernhollow Absent"),
       Reported(1, "PUA.Quillfeather.Bundler"), kNothing},
      {"only the second string", Entry("exclusion", "Fernhollow Absent", kQuillL),
       Reported(1, "PUA.Quillfeather.Bundler"), Reported(1, "PUA.Quillfeather.Issued")},
      {"neither", Entry("exclusion", "Fernhollow Absent", "Fernhollow Absent Too"),
       Reported(1, "PUA.Quillfeather.Bundler"), Reported(1, "PUA.Quillfeather.Issued")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UseIndex(reporting + c.exclusion);
    EXPECT_EQ(Publisher(quill), c.publisher);
    EXPECT_EQ(Certificate(quill), c.certificate);
  }
}

TEST_F(PublisherChecksTest, AVerdictZeroEntryFoundFirstHidesTheEntriesAfterIt) {
  const Bytes quill = SignedWith("quill", UnsignedFixture());
  ASSERT_FALSE(quill.empty());
  // Publisher entry 2 (verdict 0) has its first string in the window; entry 5
  // (verdict 1) has both.
  std::string publishers;
  for (int i = 0; i < 6; ++i) {
    if (i == 2)
      publishers += Entry("publisher", kQuillL, "Fernhollow Absent", 0, "Clean.Fernhollow.Park");
    else if (i == 5)
      publishers += Entry("publisher", kQuillO, kQuillCN, 1, "PUA.Quillfeather.Bundler");
    else
      publishers += Entry("publisher", "Absent First " + std::to_string(i), "Absent Second", 1, "X");
  }
  UseIndex(publishers);
  EXPECT_EQ(Publisher(quill), Reported(0, "Clean.Fernhollow.Park"));

  // After the reporting pair it hides nothing.
  UseIndex(Entry("publisher", kQuillO, kQuillCN, 1, "PUA.Quillfeather.Bundler") +
           Entry("publisher", kQuillL, "Fernhollow Absent", 0, "Clean.Fernhollow.Park"));
  EXPECT_EQ(Publisher(quill), Reported(1, "PUA.Quillfeather.Bundler"));

  // CertificateCheck stops only at a pair: the verdict-0 first string is
  // passed over, a verdict-0 pair reports its name and 0.
  UseIndex(Entry("publisher", "Absent First", "Absent Second", 1, "X") +
           Entry("certificate", kQuillL, "Fernhollow Absent", 0, "Clean.Fernhollow.Park") +
           Entry("certificate", kQuillO, kQuillCN, 1, "PUA.Quillfeather.Issued"));
  EXPECT_EQ(Certificate(quill), Reported(1, "PUA.Quillfeather.Issued"));
  UseIndex(Entry("certificate", kQuillL, kQuillO, 0, "Clean.Fernhollow.Park") +
           Entry("certificate", kQuillO, kQuillCN, 1, "PUA.Quillfeather.Issued"));
  EXPECT_EQ(Certificate(quill), Reported(0, "Clean.Fernhollow.Park"));
}

TEST_F(PublisherChecksTest, NamesLongerThan48CharactersAreNeverWritten) {
  const Bytes quill = SignedWith("quill", UnsignedFixture());
  ASSERT_FALSE(quill.empty());
  const std::string name48(48, 'N'), name49(49, 'N');
  UseIndex(Entry("publisher", kQuillO, kQuillCN, 1, name49) + Entry("certificate", kQuillO, kQuillCN, 1, name49));
  EXPECT_EQ(Publisher(quill), kNothing);
  EXPECT_EQ(Certificate(quill), kNothing);
  UseIndex(Entry("publisher", kQuillO, kQuillCN, 1, name48) + Entry("certificate", kQuillO, kQuillCN, 1, name48));
  EXPECT_EQ(Publisher(quill), Reported(1, name48));
  EXPECT_EQ(Certificate(quill), Reported(1, name48));
}

TEST_F(PublisherChecksTest, CodeSigningFindsTheMarkerInASignatureTheHeaderNoLongerNames) {
  // "Quillfeather Code Signing CA" carries the marker " Code Signing ".
  const Bytes quill = SignedWith("quill", UnsignedFixture());
  ASSERT_FALSE(quill.empty());
  const Bytes stripped = WithoutCertificateDirectory(quill);
  ASSERT_GE(stripped.size(), 12288u);
  UseIndex(Entry("publisher", kQuillO, kQuillCN, 1, "PUA.Quillfeather.Bundler"));
  EXPECT_EQ(CodeSigning(stripped), Reported(1, "PUA.Quillfeather.Bundler"));
  UseIndex(Entry("publisher", kQuillO, kQuillCN, 1, "PUA.Quillfeather.Bundler") +
           Entry("exclusion", kQuillO, kQuillL));
  EXPECT_EQ(CodeSigning(stripped), kNothing) << "excluded by both strings";
  // The wobble certificate has no marker anywhere.
  const Bytes wobble = WithoutCertificateDirectory(SignedWith("wobble", UnsignedFixture()));
  UseIndex(Entry("publisher", "Wobbleton Software Guild", "Wobbleton Trust Services", 1, "PUA.Wobbleton"));
  EXPECT_EQ(CodeSigning(wobble), kNothing);
}

// ---- planted fixtures ----

// A 0xA000-byte file whose last raw section ends at rawEnd, with a
// certificate table {tableOffset, tableSize} and strings planted at offsets.
struct Planted {
  uint32_t rawEnd = 0x9000;
  uint32_t fileSize = 0xA000;
  uint32_t tableOffset = 0x9000;
  uint32_t tableSize = 3000;
  uint32_t directories = 16;
  std::vector<std::pair<uint32_t, std::string>> strings;

  Bytes Build() const {
    vxtest::PeBuilder b;
    b.opt.numberOfRvaAndSizes = directories;
    auto& s = b.AddSection(".data", Bytes(rawEnd - 0x400, 0));
    s.pointerToRawData = 0x400;
    s.sizeOfRawData = rawEnd - 0x400;
    b.Section(0).pointerToRawData = 0x200;
    b.Section(0).sizeOfRawData = 0x200;
    if (directories > 4) b.SetDirectory(4, tableOffset, tableSize);
    b.finalSize = fileSize;
    for (const auto& [at, text] : strings) b.Poke(at, vxtest::ToBytes(text));
    return b.Build();
  }
};

// Both strings of one entry, one behind the other: "<tag> First <tag> Second".
std::pair<uint32_t, std::string> Pair(uint32_t at, const std::string& tag) {
  return {at, tag + " First|" + tag + " Second"};
}
const std::string kWindowIndex = Entry("publisher", "Early First", "Early Second", 1, "PUA.Early") +
                                 Entry("publisher", "Late First", "Late Second", 1, "PUA.Late") +
                                 Entry("certificate", "Early First", "Early Second", 1, "Cert.Early") +
                                 Entry("certificate", "Late First", "Late Second", 1, "Cert.Late");

TEST_F(PublisherChecksTest, PublisherWindowStartsAtTheTableUnlessTheRawDataRunsPastIt) {
  UseIndex(kWindowIndex);
  // "Early" lies only in [0x9000, 0x9BB8), the table; "Late" only in the
  // last 3000 bytes of the file, [0x9448, 0xA000), beyond the table.
  Planted p;
  p.strings = {Pair(0x9010, "Early"), Pair(0x9C10, "Late")};
  const Bytes rawEndsAtTable = p.Build();
  ASSERT_EQ(rawEndsAtTable.size(), 0xA000u);
  EXPECT_EQ(Publisher(rawEndsAtTable), Reported(1, "PUA.Early"));
  p.rawEnd = 0x9C00;
  EXPECT_EQ(Publisher(p.Build()), Reported(1, "PUA.Late"));
  // That window starts exactly 3000 bytes before the end: a pair planted
  // there is found, one planted a byte earlier is cut.
  p.strings = {Pair(0xA000 - 3000, "Late")};
  EXPECT_EQ(Publisher(p.Build()), Reported(1, "PUA.Late"));
  p.strings = {Pair(0xA000 - 3000 - 1, "Late")};
  EXPECT_EQ(Publisher(p.Build()), kNothing);
}

TEST_F(PublisherChecksTest, SmallTablesGetTheFullPublisherWindowAndAnExactCertificateRead) {
  UseIndex(kWindowIndex);
  // A 1000-byte table at 0x9000: PublisherCheck reads the last 8192 bytes
  // (0x8000 on), CertificateCheck exactly [0x9000, 0x93E8).
  Planted p;
  p.tableSize = 1000;
  // "Late First|Late Second" is 22 bytes: planted to end with the table.
  p.strings = {Pair(0x8100, "Early"), Pair(0x93E8 - 22, "Late")};
  const Bytes f = p.Build();
  EXPECT_EQ(Publisher(f), Reported(1, "PUA.Early"));
  EXPECT_EQ(Certificate(f), Reported(1, "Cert.Late"));
  p.strings = {Pair(0x93E8 - 21, "Late")};  // one byte over the end
  EXPECT_EQ(Certificate(p.Build()), kNothing);
  EXPECT_EQ(Publisher(p.Build()), Reported(1, "PUA.Late"));
}

TEST_F(PublisherChecksTest, WindowSizesAndUnreadableWindows) {
  UseIndex(kWindowIndex);
  const struct {
    const char* what;
    Planted p;
    Verdict publisher, certificate;
  } cases[] = {
      // 2048 is not above 2048: the window is 8192 from the end and holds 0x8100.
      {"2048-byte table", [] { Planted p; p.tableSize = 2048; p.strings = {Pair(0x8100, "Early")}; return p; }(),
       Reported(1, "PUA.Early"), kNothing},
      // 2049 is taken whole, at 0x9000: 0x8100 is outside.
      {"2049-byte table", [] { Planted p; p.tableSize = 2049; p.strings = {Pair(0x8100, "Early")}; return p; }(),
       kNothing, kNothing},
      // Raw data ending exactly where the window would end keeps it at the table.
      {"raw data ending with the window", [] { Planted p; p.rawEnd = 0x9BB8; p.strings = {Pair(0x9010, "Early")}; return p; }(),
       Reported(1, "PUA.Early"), Reported(1, "Cert.Early")},
      // A table well before the end: the window ending exactly 8192 bytes
      // before the end of the file stays; one byte earlier moves to the end.
      {"window ending 8192 before the end", [] { Planted p; p.rawEnd = 0x7000; p.tableOffset = 0x7448;
                                                 p.strings = {Pair(0x7450, "Early"), Pair(0x9C10, "Late")}; return p; }(),
       Reported(1, "PUA.Early"), Reported(1, "Cert.Early")},
      {"window ending 8193 before the end", [] { Planted p; p.rawEnd = 0x7000; p.tableOffset = 0x7447;
                                                 p.strings = {Pair(0x7450, "Early"), Pair(0x9C10, "Late")}; return p; }(),
       Reported(1, "PUA.Late"), Reported(1, "Cert.Early")},
      // A table running past the end of the file: CertificateCheck reads
      // fewer bytes than it asked for and answers 0.
      {"table past the end", [] { Planted p; p.tableOffset = 0x9800; p.tableSize = 0x1000;
                                  p.strings = {Pair(0x9810, "Late")}; return p; }(),
       Reported(1, "PUA.Late"), kNothing},
      // A table offset beyond the file.
      {"table beyond the file", [] { Planted p; p.tableOffset = 0xB000; p.tableSize = 1000;
                                     p.strings = {Pair(0x9810, "Late")}; return p; }(),
       Reported(1, "PUA.Late"), kNothing},
      // A file shorter than 8192 bytes: file size - 8192 wraps to a huge
      // unsigned value, so the window always moves to the end, [0xC48, 0x1800).
      {"file shorter than the window", [] { Planted p; p.fileSize = 0x1800; p.rawEnd = 0x600;
                                            p.tableOffset = 0x800; p.tableSize = 3000;
                                            p.strings = {Pair(0x810, "Early"), Pair(0x1400, "Late")}; return p; }(),
       Reported(1, "PUA.Late"), Reported(1, "Cert.Early")},
      // A size of 2^31 or more is negative to both size rules: PublisherCheck
      // takes 8192 bytes, CertificateCheck a negative length that cannot be read.
      {"size with its top bit set", [] { Planted p; p.rawEnd = 0x7000; p.tableOffset = 0x7000;
                                         p.tableSize = 0x80001000;
                                         p.strings = {Pair(0x7010, "Early")}; return p; }(),
       Reported(1, "PUA.Early"), kNothing},
      // Fewer than five directories: no certificate table to ask for.
      {"four directories", [] { Planted p; p.directories = 4; p.strings = {Pair(0x9010, "Early")}; return p; }(),
       kNothing, kNothing},
      // The last raw section ends beyond the file: no overlay offset.
      {"raw data beyond the file", [] { Planted p; p.rawEnd = 0x9000; p.fileSize = 0x8E00;
                                        p.tableOffset = 0x8000; p.tableSize = 3000;
                                        p.strings = {Pair(0x8010, "Early")}; return p; }(),
       kNothing, Reported(1, "Cert.Early")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes f = c.p.Build();
    EXPECT_EQ(Publisher(f), c.publisher);
    EXPECT_EQ(Certificate(f), c.certificate);
  }
}

TEST_F(PublisherChecksTest, CodeSigningMarkerRules) {
  UseIndex(kWindowIndex);
  const uint32_t size = 0x4000, window = size - 12288;
  const struct {
    const char* what;
    uint32_t at;  // offset of the marker in the window
    std::string marker;
    Verdict expected;
  } cases[] = {
      {"joined marker at the last position looked at", 12255, " CodeSigning ", Reported(1, "PUA.Early")},
      {"joined marker one position later", 12256, " CodeSigning ", kNothing},
      {"marker 20 bytes before the end", 12288 - 20, " CodeSigning ", kNothing},
      {"spaced marker", 12255, " Code Signing ", Reported(1, "PUA.Early")},
      {"spaced marker at the window's start", 0, " Code Signing ", Reported(1, "PUA.Early")},
      {"a near miss sharing its space with the marker", 100, " Code CodeSigning ", Reported(1, "PUA.Early")},
      {"only near misses", 100, " Code Signin  CodeSigninG  Code  Signing ", kNothing},
      {"marker without its spaces", 100, "CodeSigning", kNothing},
      {"marker without its trailing space", 100, " Code Signing", kNothing},
      {"no marker", 100, "", kNothing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Planted p;
    p.fileSize = size;
    p.rawEnd = 0x1000;
    p.directories = 16;
    p.tableOffset = 0;
    p.tableSize = 0;
    p.strings = {Pair(window + 1000, "Early")};
    if (!c.marker.empty()) p.strings.push_back({window + c.at, c.marker});
    EXPECT_EQ(CodeSigning(p.Build()), c.expected);
  }
  // Shorter than the window, or without the directories: nothing is read.
  Planted p;
  p.fileSize = 12287;
  p.rawEnd = 0x1000;
  p.tableOffset = p.tableSize = 0;
  p.strings = {Pair(2000, "Early"), {100, " CodeSigning "}};
  EXPECT_EQ(CodeSigning(p.Build()), kNothing);
  p.fileSize = 12288;
  EXPECT_EQ(CodeSigning(p.Build()), Reported(1, "PUA.Early"));
  p.directories = 4;
  EXPECT_EQ(CodeSigning(p.Build()), kNothing);
}

TEST_F(PublisherChecksTest, EveryFailedAllocationAnswersZeroOrTheFullAnswerAndKeepsNothing) {
  UseIndex(kWindowIndex);
  Planted p;
  p.fileSize = 0x4000;
  p.rawEnd = 0x1000;
  p.tableOffset = 0x3000;
  p.tableSize = 3000;
  p.strings = {Pair(0x3010, "Early"), Pair(0x3100, "Late"), {0x3200, " CodeSigning "}};
  const Bytes f = p.Build();
  const struct {
    RecordCheck check;
    Verdict full;
  } checks[] = {{PublisherCheck, Reported(1, "PUA.Early")},
                {CertificateCheck, Reported(1, "Cert.Early")},
                {CodeSigningCheck, Reported(1, "PUA.Early")}};
  for (const auto& c : checks) {
    ASSERT_EQ(RunCheck(c.check, f, 0), c.full);
    for (int32_t nth = 1; nth <= 8; ++nth) {
      SCOPED_TRACE(nth);
      vxtest::WrappedFile w(f);
      // Run's own bookkeeping allocates first; fail only inside the check.
      BlockCache cache;
      ASSERT_EQ(InitBlockCache(&cache, w.object, w.handle, w.size, 4096, 16), 1);
      PeImage image;
      ASSERT_EQ(InitPeImage(&image, w.object, w.handle, w.size, &cache, 1), 1);
      const int32_t live = ZvTestLiveAllocations();
      char name[64];
      std::memset(name, kUntouched, sizeof name);
      ZvTestFailAllocation(nth);
      int32_t result = c.check(0, w.object, w.handle, static_cast<uint32_t>(w.size), 0, 0, 0, &image, 0,
                               0, 0, name, 0, 0, 0, 0, 0);
      ZvTestFailAllocation(0);
      EXPECT_TRUE(result == 0 || result == c.full.result);
      if (result == 0) {
        EXPECT_EQ(static_cast<uint8_t>(name[0]), kUntouched);
      }
      // What remains allocated belongs to the image and its cache.
      ReleasePeImage(&image);
      ReleaseBlockCache(&cache);
      EXPECT_LE(ZvTestLiveAllocations(), live);
    }
  }
}

TEST_F(PublisherChecksTest, WithoutAnIndexNothingIsReported) {
  FreePublisherIndex();
  Planted p;
  p.strings = {Pair(0x9010, "Early")};
  EXPECT_EQ(Publisher(p.Build()), kNothing);
  EXPECT_EQ(Certificate(p.Build()), kNothing);
}

}  // namespace
