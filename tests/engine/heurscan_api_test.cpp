// libheurscan as an engine team uses it: nothing but include/heurscan.h and
// the built module directory. The scans of a path, a descriptor and memory
// must give the same result for every fixture and corpus file; the
// detector catalogue's positives must be reported where their cases put
// them; failures must say what failed.
#include "heurscan.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "records/detection_record.h"
#include "records/record_table.h"
#include "tests/detectors/catalogue_cases.h"
#include "tests/support/corpus.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

std::string ModuleDirectory() {
  const char* dir = std::getenv("VX_MODULE_DIR");
  return dir ? dir : "";
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The fixture files of the scan golden test, sorted.
std::vector<std::string> FixtureFiles() {
  std::vector<std::string> files;
  if (const char* dir = std::getenv("VX_API_FIXTURES"))
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file() && !entry.is_symlink()) files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

std::string TakeJson(char* json) {
  std::string text = json ? json : "";
  hs_string_free(json);
  return text;
}

// A result as text, or the status and message of a failed scan.
std::string Outcome(hs_scanner* scanner, hs_status status, hs_result* result) {
  if (status != HS_OK)
    return std::string(hs_status_name(status)) + ": " + hs_scanner_last_message(scanner);
  char* json = nullptr;
  EXPECT_EQ(hs_result_to_json(result, &json), HS_OK);
  hs_result_free(result);
  return TakeJson(json);
}

class Api : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(hs_engine_open(ModuleDirectory().c_str(), &engine_), HS_OK)
        << hs_engine_message(engine_);
  }
  static void TearDownTestSuite() {
    hs_engine_free(engine_);
    engine_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(hs_scanner_new(engine_, &scanner_), HS_OK); }
  void TearDown() override { hs_scanner_free(scanner_); }

  std::string ScanPath(const std::string& path) {
    hs_result* result = nullptr;
    const hs_status status = hs_scan_path(scanner_, path.c_str(), &result);
    return Outcome(scanner_, status, result);
  }
  std::string ScanMemory(const std::vector<uint8_t>& bytes) {
    hs_result* result = nullptr;
    const hs_status status = hs_scan_mem(scanner_, bytes.data(), bytes.size(), &result);
    return Outcome(scanner_, status, result);
  }

  static inline hs_engine* engine_ = nullptr;
  hs_scanner* scanner_ = nullptr;
};

TEST_F(Api, VersionsAreTheHeaders) {
  EXPECT_EQ(hs_version_number(), HS_VERSION_NUMBER);
  EXPECT_STREQ(hs_version_string(), HS_VERSION_STRING);
  EXPECT_EQ(hs_abi_version(), HS_ABI_VERSION);
}

TEST_F(Api, StatusesHaveNamesAndTexts) {
  std::vector<std::string> names;
  for (int s = HS_OK; s <= HS_E_CLEAN; ++s) {
    const std::string name = hs_status_name(static_cast<hs_status>(s));
    EXPECT_EQ(name.rfind("HS_", 0), 0u) << s;
    EXPECT_NE(name, "HS_E_UNKNOWN") << s;
    EXPECT_STRNE(hs_strerror(static_cast<hs_status>(s)), "unknown status") << s;
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());
  EXPECT_STREQ(hs_status_name(static_cast<hs_status>(99)), "HS_E_UNKNOWN");
  EXPECT_STREQ(hs_status_name(HS_E_OPEN), "HS_E_OPEN");
}

// The table the engine hands out is the loaded module's, in its order.
TEST_F(Api, RecordTableIsTheModules) {
  PrepareDetectionRecords();
  ASSERT_EQ(hs_engine_record_count(engine_), DetectionRecordCount());
  for (unsigned int i = 0; i < DetectionRecordCount(); ++i) {
    unsigned int id = 0;
    const char* name = nullptr;
    ASSERT_EQ(hs_engine_record(engine_, i, &id, &name), HS_OK);
    const DetectionRecord* record = DetectionRecordArray()[i];
    const unsigned int expected = record->detectionId;  // a packed field: copied, not bound
    EXPECT_EQ(id, expected);
    EXPECT_EQ(std::string(name), std::string(record->name, strnlen(record->name, sizeof record->name)));
  }
  EXPECT_EQ(hs_engine_record(engine_, DetectionRecordCount(), nullptr, nullptr), HS_E_ARGUMENT);
}

TEST_F(Api, FixturesConfirmWhatTheyAimAt) {
  struct Expected {
    const char* file;
    unsigned int id;
    const char* name;
    const char* reported;
  };
  const Expected cases[] = {
      {"esaprof.exe", 10114, "TrojanDownloader.Esaprof.A114", nullptr},
      {"signed/publisher.exe", 6648, "PUA.DigiCertificate.DC", "PUA.Quillfeather.Bundler"},
      {"signed/certificate.exe", 6649, "PUA.DigiCertificate.DC", "PUA.Wobbleton.Issued"},
  };
  for (const Expected& c : cases) {
    const std::string path = std::string(std::getenv("VX_API_FIXTURES")) + "/" + c.file;
    hs_result* result = nullptr;
    ASSERT_EQ(hs_scan_path(scanner_, path.c_str(), &result), HS_OK) << path;
    EXPECT_EQ(hs_result_is_pe(result), 1);
    EXPECT_EQ(hs_result_parts(result), HS_PART_REALTYPE | HS_PART_RECORDS);
    ASSERT_EQ(hs_result_detection_count(result), 1u) << path;
    unsigned int id = 0;
    const char *name = nullptr, *reported = nullptr;
    int verdict = 0;
    ASSERT_EQ(hs_result_detection(result, 0, &id, &name, &reported, &verdict), HS_OK);
    EXPECT_EQ(id, c.id);
    EXPECT_STREQ(name, c.name);
    if (c.reported) EXPECT_STREQ(reported, c.reported);
    else EXPECT_EQ(reported, nullptr);
    EXPECT_EQ(verdict, 1);
    EXPECT_EQ(hs_result_detection(result, 1, &id, nullptr, nullptr, nullptr), HS_E_ARGUMENT);
    EXPECT_EQ(hs_result_size(result), static_cast<long>(fs::file_size(path)));
    hs_result_free(result);
  }
}

// A path, a descriptor and the bytes in memory are one file to the engine.
TEST_F(Api, PathDescriptorAndMemoryAgree) {
  std::vector<std::string> files = FixtureFiles();
  ASSERT_GE(files.size(), 8u) << "fixtures missing (VX_API_FIXTURES)";
  for (const std::string& path : vxtest::CorpusFiles()) files.push_back(path);
  int detected = 0;
  for (const std::string& path : files) {
    const std::string byPath = ScanPath(path);
    ASSERT_EQ(byPath.rfind("{\"size\":", 0), 0u) << path << ": " << byPath;
    EXPECT_EQ(ScanMemory(ReadBytes(path)), byPath) << path;
#ifndef _WIN32
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
    hs_result* result = nullptr;
    const hs_status status = hs_scan_fd(scanner_, fd, &result);
    EXPECT_EQ(Outcome(scanner_, status, result), byPath) << path;
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 100) << "the descriptor's position moved";
    close(fd);
#endif
    detected += byPath.find("\"record_id\"") != std::string::npos;
  }
  EXPECT_GE(detected, 4);
}

// Every positive of the detector catalogue, from memory and from a file.
TEST_F(Api, CataloguePositivesAreReportedWhereTheyLie) {
  const fs::path file = fs::temp_directory_path() / ("hs-api-" + std::to_string(getpid()));
  int cases = 0;
  for (const vxtest::EntryCase& c : vxtest::CatalogueCases()) {
    const vxtest::BuiltCase built = vxtest::BuildCase(c);
    hs_result* result = nullptr;
    ASSERT_EQ(hs_scan_mem(scanner_, built.file.data(), built.file.size(), &result), HS_OK);
    unsigned int id = 0, offset = 0, length = 0;
    EXPECT_EQ(hs_result_realtype(result, &id, &offset, &length), 1) << c.label;
    EXPECT_EQ(id, c.id) << c.label;
    EXPECT_EQ(offset, built.expected) << c.label;
    EXPECT_EQ(length, c.length) << c.label;
    EXPECT_STRNE(hs_realtype_name(id), "unknown") << c.label;
    const std::string inMemory = Outcome(scanner_, HS_OK, result);
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(built.file.data()),
               static_cast<std::streamsize>(built.file.size()));
    EXPECT_EQ(ScanPath(file.string()), inMemory) << c.label;
    ++cases;
  }
  fs::remove(file);
  EXPECT_GE(cases, 50);
  EXPECT_STREQ(hs_realtype_name(1), "unknown");
}

TEST_F(Api, FailedScansSayWhy) {
  const std::string fixtures = std::getenv("VX_API_FIXTURES");
  struct Case {
    std::string path;
    hs_status status;
    const char* message;
  };
  const Case cases[] = {
      {fixtures + "/no-such-file.exe", HS_E_OPEN, "no such file"},
      {fixtures + "/nested", HS_E_OPEN, "is a directory"},
  };
  for (const Case& c : cases) {
    hs_result* result = reinterpret_cast<hs_result*>(&result);
    EXPECT_EQ(hs_scan_path(scanner_, c.path.c_str(), &result), c.status) << c.path;
    EXPECT_EQ(result, nullptr);
#ifdef _WIN32
    // The Windows file SDK says no more than that the open failed.
    EXPECT_STREQ(hs_scanner_last_message(scanner_), "cannot open");
#else
    EXPECT_STREQ(hs_scanner_last_message(scanner_), c.message);
#endif
  }
  hs_result* result = nullptr;
  EXPECT_EQ(hs_scan_path(scanner_, nullptr, &result), HS_E_ARGUMENT);
  EXPECT_EQ(hs_scan_mem(scanner_, nullptr, 1, &result), HS_E_ARGUMENT);
  EXPECT_EQ(hs_scan_path(nullptr, "x", &result), HS_E_ARGUMENT);
#ifdef _WIN32
  EXPECT_EQ(hs_scan_fd(scanner_, 0, &result), HS_E_UNSUPPORTED);
#else
  EXPECT_EQ(hs_scan_fd(scanner_, -1, &result), HS_E_ARGUMENT);
#endif
  // A call that succeeds clears the message.
  ASSERT_EQ(hs_scan_path(scanner_, (fixtures + "/notes.txt").c_str(), &result), HS_OK);
  EXPECT_STREQ(hs_scanner_last_message(scanner_), "");
  EXPECT_EQ(hs_result_is_pe(result), 0);
  EXPECT_EQ(hs_result_detection_count(result), 0u);
  hs_result_free(result);
}

TEST_F(Api, OptionsHaveBoundsAndShapeTheScan) {
  long low = 0, high = 0;
  ASSERT_EQ(hs_option_bounds(HS_OPTION_PARTS, &low, &high), HS_OK);
  EXPECT_EQ(low, 1);
  EXPECT_EQ(high, 3);
  ASSERT_EQ(hs_option_bounds(HS_OPTION_MAX_FILE_SIZE, &low, &high), HS_OK);
  EXPECT_EQ(low, -1);
  EXPECT_EQ(high, 2147483647L);
  EXPECT_EQ(hs_option_bounds(static_cast<hs_option>(0), &low, &high), HS_E_ARGUMENT);
  EXPECT_EQ(hs_scanner_set_option(scanner_, HS_OPTION_PARTS, 4), HS_E_ARGUMENT);
  EXPECT_STRNE(hs_scanner_last_message(scanner_), "");
  EXPECT_EQ(hs_scanner_set_option(scanner_, HS_OPTION_PARTS, 0), HS_E_ARGUMENT);

  const std::string esaprof = std::string(std::getenv("VX_API_FIXTURES")) + "/esaprof.exe";
  const long size = static_cast<long>(fs::file_size(esaprof));
  struct Case {
    long parts;
    long maxSize;
    std::string json;
  };
  const std::string detection =
      "[{\"record_id\":10114,\"name\":\"TrojanDownloader.Esaprof.A114\",\"verdict\":1}]";
  const std::string sized = "{\"size\":" + std::to_string(size);
  const Case cases[] = {
      {3, -1, sized + ",\"realtype\":{\"hit\":false},\"pe\":true,\"detections\":" + detection + "}"},
      {HS_PART_REALTYPE, -1, sized + ",\"realtype\":{\"hit\":false},\"detections\":[]}"},
      {HS_PART_RECORDS, -1, sized + ",\"pe\":true,\"detections\":" + detection + "}"},
      {3, size, sized + ",\"realtype\":{\"hit\":false},\"pe\":true,\"detections\":" + detection + "}"},
      {3, size - 1, sized + ",\"skipped\":\"larger than --max-filesize\",\"detections\":[]}"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(hs_scanner_set_option(scanner_, HS_OPTION_PARTS, c.parts), HS_OK);
    ASSERT_EQ(hs_scanner_set_option(scanner_, HS_OPTION_MAX_FILE_SIZE, c.maxSize), HS_OK);
    long value = 0;
    ASSERT_EQ(hs_scanner_get_option(scanner_, HS_OPTION_MAX_FILE_SIZE, &value), HS_OK);
    EXPECT_EQ(value, c.maxSize);
    hs_result* result = nullptr;
    ASSERT_EQ(hs_scan_path(scanner_, esaprof.c_str(), &result), HS_OK);
    EXPECT_EQ(hs_result_skipped(result), c.maxSize == size - 1 ? 1 : 0);
    EXPECT_EQ(Outcome(scanner_, HS_OK, result), c.json) << c.parts << " " << c.maxSize;
  }
}

// Explanations are opt-in: the same scan, its answers unchanged, with the
// readings of what decided each detector and record; narrowed to the ones
// named.
TEST_F(Api, ExplanationsAreOptIn) {
  const std::string esaprof = std::string(std::getenv("VX_API_FIXTURES")) + "/esaprof.exe";
  auto scan = [&](std::string* text) {
    hs_result* result = nullptr;
    EXPECT_EQ(hs_scan_path(scanner_, esaprof.c_str(), &result), HS_OK);
    char* readings = nullptr;
    EXPECT_EQ(hs_result_explain_text(result, &readings), HS_OK);
    *text = TakeJson(readings);
    return Outcome(scanner_, HS_OK, result);
  };
  std::string text;
  const std::string plain = scan(&text);
  EXPECT_EQ(text, "");
  EXPECT_EQ(plain.find("\"explain\""), std::string::npos);

  long low = 0, high = 0;
  ASSERT_EQ(hs_option_bounds(HS_OPTION_EXPLAIN, &low, &high), HS_OK);
  EXPECT_EQ(low, HS_EXPLAIN_NONE);
  EXPECT_EQ(high, HS_EXPLAIN_ALL);
  ASSERT_EQ(hs_scanner_set_option(scanner_, HS_OPTION_EXPLAIN, HS_EXPLAIN_SOME), HS_OK);
  const unsigned int records[] = {10114, 6978};
  const unsigned int detectors[] = {1};
  ASSERT_EQ(hs_scanner_explain_only(scanner_, records, 2, detectors, 1), HS_OK);
  const std::string explained = scan(&text);
  // The answers are the plain scan's: the line differs by its explain member alone.
  const size_t at = explained.find(",\"explain\":");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(explained.substr(0, at) + "}", plain);
  EXPECT_EQ(text,
            "detector 1: NumberOfSections is 1, wants 4\n"
            "record 6978: passed its conditions; XOR loop: block 1 at 0x200 lies in no section's "
            "virtual range\n"
            "record 10114: passed its conditions; confirmed without a check\n");
  const unsigned int wrong[] = {51};
  EXPECT_EQ(hs_scanner_explain_only(scanner_, nullptr, 0, wrong, 1), HS_E_ARGUMENT);
  long value = 0;
  ASSERT_EQ(hs_scanner_get_option(scanner_, HS_OPTION_EXPLAIN, &value), HS_OK);
  EXPECT_EQ(value, HS_EXPLAIN_SOME);
}

TEST_F(Api, ModelJsonIsTheInfoLine) {
  const std::string fixtures = std::getenv("VX_API_FIXTURES");
  char* json = nullptr;
  ASSERT_EQ(hs_model_json(scanner_, (fixtures + "/notes.txt").c_str(), &json), HS_OK);
  EXPECT_EQ(TakeJson(json), "{\"size\":14,\"pe\":false}");
  ASSERT_EQ(hs_model_json(scanner_, (fixtures + "/pe32plus.exe").c_str(), &json), HS_OK);
  EXPECT_EQ(TakeJson(json).rfind("{\"size\":1024,\"pe\":true,\"width\":2,\"headers\":{", 0), 0u);
  EXPECT_EQ(hs_model_json(scanner_, (fixtures + "/none").c_str(), &json), HS_E_OPEN);
  EXPECT_EQ(json, nullptr);
}

// Cleaning through the C interface: the proof, a forced deletion, its
// quarantine entry, the refusals.
TEST_F(Api, CleaningProvesKeepsAndRefuses) {
  const fs::path work = fs::temp_directory_path() / ("hs-clean-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  hs_cleaner* cleaner = nullptr;
  ASSERT_EQ(hs_cleaner_open(engine_, (work / "quarantine").string().c_str(), 0, &cleaner), HS_OK)
      << hs_cleaner_message(cleaner);
  EXPECT_EQ(fs::path(hs_cleaner_quarantine_dir(cleaner)), work / "quarantine");
  const fs::path victim = work / "esaprof.exe";
  fs::copy_file(std::string(std::getenv("VX_API_FIXTURES")) + "/esaprof.exe", victim);
  const std::vector<uint8_t> before = ReadBytes(victim.string());

  struct Case {
    int flags;
    hs_clean_outcome outcome;
    int code;
    bool kept;
  };
  // 10112 is not what esaprof.exe is: proven, nothing is done; forced, the
  // module deletes it and the original stays in the quarantine.
  const Case cases[] = {{0, HS_CLEAN_NOT_DETECTED, 0, false}, {HS_CLEAN_FORCE, HS_CLEAN_DELETED, 1999, true}};
  for (const Case& c : cases) {
    hs_cleaning* cleaning = nullptr;
    ASSERT_EQ(hs_clean_path(scanner_, cleaner, victim.string().c_str(), 10112, 0, c.flags, &cleaning), HS_OK);
    ASSERT_EQ(hs_cleaning_count(cleaning), 1u);
    unsigned int id = 0;
    hs_clean_outcome outcome = HS_CLEAN_ERROR;
    int code = -2;
    const char* quarantine = nullptr;
    ASSERT_EQ(hs_cleaning_get(cleaning, 0, &id, nullptr, &outcome, &code, &quarantine, nullptr), HS_OK);
    EXPECT_EQ(id, 10112u);
    EXPECT_EQ(outcome, c.outcome) << c.flags;
    EXPECT_EQ(code, c.code) << c.flags;
    EXPECT_EQ(quarantine != nullptr, c.kept) << c.flags;
    char* json = nullptr;
    ASSERT_EQ(hs_cleaning_to_json(cleaning, 0, &json), HS_OK);
    EXPECT_EQ(TakeJson(json).rfind("{\"record_id\":10112,\"action\":147,", 0), 0u);
    EXPECT_EQ(hs_cleaning_get(cleaning, 1, &id, nullptr, nullptr, nullptr, nullptr, nullptr), HS_E_ARGUMENT);
    hs_cleaning_free(cleaning);
    EXPECT_EQ(fs::exists(victim), c.outcome != HS_CLEAN_DELETED);
  }
  // The original's bytes are whole in the quarantine's one item.
  ASSERT_TRUE(fs::exists(work / "quarantine" / "items"));
  int items = 0;
  for (const auto& entry : fs::directory_iterator(work / "quarantine" / "items")) {
    ++items;
    EXPECT_GE(fs::file_size(entry.path()), before.size());
  }
  EXPECT_EQ(items, 1);

  hs_cleaning* cleaning = nullptr;
  EXPECT_EQ(hs_clean_path(scanner_, cleaner, victim.string().c_str(), 10112, 99, 0, &cleaning), HS_E_ARGUMENT);
  EXPECT_EQ(cleaning, nullptr);
  EXPECT_EQ(hs_clean_path(scanner_, nullptr, victim.string().c_str(), 10112, 0, 0, &cleaning), HS_E_ARGUMENT);
  hs_cleaner_free(cleaner);
#ifndef _WIN32
  // A quarantine that other users may enter is refused, with the reason.
  fs::create_directories(work / "open");
  fs::permissions(work / "open", fs::perms::all);
  EXPECT_EQ(hs_cleaner_open(engine_, (work / "open").string().c_str(), 0, &cleaner), HS_E_CLEAN);
  ASSERT_NE(cleaner, nullptr);
  EXPECT_STRNE(hs_cleaner_message(cleaner), "");
  EXPECT_EQ(hs_clean_path(scanner_, cleaner, victim.string().c_str(), 10112, 0, 0, &cleaning), HS_E_CLEAN);
  hs_cleaner_free(cleaner);
#endif
  fs::remove_all(work);
}

// The engine stays while a scanner holds it, after the caller let it go.
TEST(ApiEngine, ScannersKeepTheEngine) {
  hs_engine* engine = nullptr;
  ASSERT_EQ(hs_engine_open(ModuleDirectory().c_str(), &engine), HS_OK);
  hs_scanner* scanner = nullptr;
  ASSERT_EQ(hs_scanner_new(engine, &scanner), HS_OK);
  hs_engine_free(engine);
  const std::string path = std::string(std::getenv("VX_API_FIXTURES")) + "/esaprof.exe";
  hs_result* result = nullptr;
  ASSERT_EQ(hs_scan_path(scanner, path.c_str(), &result), HS_OK);
  EXPECT_EQ(hs_result_detection_count(result), 1u);
  hs_scanner_free(scanner);
  // The result is the caller's: it outlives the scanner and the engine.
  EXPECT_EQ(hs_result_detection_count(result), 1u);
  hs_result_free(result);
}

// Engines opened and freed by several threads at once, each scanning
// through its own while the others open and free theirs: the module takes
// no lock, and its LibInit and LibDeinit must never run beside each other
// or beside a scan. The engine held throughout keeps the libraries loaded,
// so that the engines that come and go share one start of the module.
TEST(ApiEngine, EnginesComeAndGoWhileOthersScan) {
  const std::string path = std::string(std::getenv("VX_API_FIXTURES")) + "/esaprof.exe";
  hs_engine* held = nullptr;
  ASSERT_EQ(hs_engine_open(ModuleDirectory().c_str(), &held), HS_OK);
  constexpr int kThreads = 4;
  constexpr int kRounds = 4;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        hs_engine* engine = nullptr;
        hs_scanner* scanner = nullptr;
        hs_result* result = nullptr;
        if (hs_engine_open(ModuleDirectory().c_str(), &engine) != HS_OK ||
            hs_scanner_new(engine, &scanner) != HS_OK ||
            hs_scan_path(scanner, path.c_str(), &result) != HS_OK ||
            hs_result_detection_count(result) != 1)
          ++failures[t];
        hs_result_free(result);
        // Half the threads let the engine go first, the scanner keeping it.
        if (t % 2) hs_engine_free(engine);
        hs_scanner_free(scanner);
        if (t % 2 == 0) hs_engine_free(engine);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  hs_engine_free(held);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// A folder that lacks a piece is named in the message, before anything is
// loaded; such an engine makes no scanner. While an engine runs the built
// folder, a whole copy of it elsewhere is refused too.
TEST(ApiEngine, OpenNamesTheMissingPiece) {
  const fs::path module = ModuleDirectory();
  hs_engine* running = nullptr;
  ASSERT_EQ(hs_engine_open(module.string().c_str(), &running), HS_OK);
  const fs::path base = fs::temp_directory_path() / ("hs-open-" + std::to_string(getpid()));
  // A library is named by its file, and by the name the module asks for
  // when that differs.
#ifdef _WIN32
  const std::string zazavoz = "zazavoz.dll";
  const std::string kZazavozLabel = zazavoz;
#else
  const std::string zazavoz = "libzazavoz.so";
  const std::string kZazavozLabel = zazavoz + " (zazavoz.dll)";
#endif
  struct Case {
    const char* label;
    std::string lacking;  // the file left out, "" for none
    std::string index;    // what stands as pubdir.inx ("" for the built one)
    std::string message;
  };
  const Case cases[] = {
      {"no folder", "", "", "no such folder"},
      {"library", zazavoz, "", "the library " + kZazavozLabel + " is missing"},
      {"index", "pubdir.inx", "", "the publisher index pubdir.inx is missing"},
      {"bad index", "", "not an index", "pubdir.inx is invalid"},
      // Whole, but not the folder the running engine runs: one a process.
      {"another folder", "", "", "one process runs one module folder"},
  };
  for (const Case& c : cases) {
    const fs::path dir = base / c.label;
    if (c.message != "no such folder") {
      fs::create_directories(dir);
      for (const auto& entry : fs::directory_iterator(module))
        if (entry.is_regular_file() && entry.path().filename() != c.lacking)
          fs::copy_file(entry.path(), dir / entry.path().filename());
      if (!c.index.empty()) std::ofstream(dir / "pubdir.inx", std::ios::trunc) << c.index;
    }
    hs_engine* engine = nullptr;
    EXPECT_EQ(hs_engine_open(dir.string().c_str(), &engine), HS_E_MODULE) << c.label;
    ASSERT_NE(engine, nullptr);
    const std::string message = hs_engine_message(engine);
    EXPECT_EQ(message.rfind("cannot start the module in " + dir.string(), 0), 0u) << message;
    EXPECT_NE(message.find(c.message), std::string::npos) << c.label << ": " << message;
    EXPECT_EQ(hs_engine_record_count(engine), 0u);
    hs_scanner* scanner = reinterpret_cast<hs_scanner*>(&engine);
    EXPECT_EQ(hs_scanner_new(engine, &scanner), HS_E_MODULE);
    EXPECT_EQ(scanner, nullptr);
    hs_engine_free(engine);
  }
  hs_engine_free(running);
  fs::remove_all(base);
  EXPECT_EQ(hs_engine_open(nullptr, nullptr), HS_E_ARGUMENT);
}

// Threads sharing one engine, each with its own scanner, scanning the same
// files in orders of their own, from paths and from memory: each answer is
// the one a single thread gives.
TEST_F(Api, ThreadsShareTheEngine) {
  std::vector<std::string> files = FixtureFiles();
  const std::vector<std::string> corpus = vxtest::CorpusFiles();
  files.insert(files.end(), corpus.begin(), corpus.begin() + std::min<size_t>(corpus.size(), 200));
  std::vector<std::string> expected;
  std::vector<std::vector<uint8_t>> bytes;
  for (const std::string& path : files) {
    expected.push_back(ScanPath(path));
    bytes.push_back(ReadBytes(path));
  }
  constexpr int kThreads = 6;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      hs_scanner* scanner = nullptr;
      if (hs_scanner_new(engine_, &scanner) != HS_OK) {
        mismatches[t] = -1;
        return;
      }
      for (size_t k = 0; k < files.size(); ++k) {
        const size_t i = (k * (2 * t + 1) + t) % files.size();
        hs_result* result = nullptr;
        const hs_status status = t % 2 ? hs_scan_mem(scanner, bytes[i].data(), bytes[i].size(), &result)
                                       : hs_scan_path(scanner, files[i].c_str(), &result);
        if (Outcome(scanner, status, result) != expected[i]) ++mismatches[t];
      }
      hs_scanner_free(scanner);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
