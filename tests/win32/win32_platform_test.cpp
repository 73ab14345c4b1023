// The Windows platform layer: the file SDK over Win32 files (the same handle
// numbers and answers as on POSIX), PlatformLib's module directory, module
// loading and debug log, and NativeRuntime's attribute change, each checked
// against what Win32 itself reports.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "frame/file_wrap.h"
#include "frame/platform.h"
#include "platform/zazavoz/zazavoz.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "tests/support/loaded_module.h"

namespace {

// A fresh folder under the Windows temporary folder, removed with its files.
class TempDir {
 public:
  // GetTempPathA ends its answer with a backslash, so the folder name is appended directly. The
  // process id keeps concurrent test processes apart and the counter keeps folders within one
  // process apart.
  TempDir() {
    char base[MAX_PATH];
    GetTempPathA(sizeof base, base);
    path_ = std::string(base) + "vx-win32-" + std::to_string(GetCurrentProcessId()) + "-" +
            std::to_string(counter_++);
    CreateDirectoryA(path_.c_str(), nullptr);
  }
  ~TempDir() {
    std::string command = "cmd /c rmdir /s /q \"" + path_ + "\" >nul 2>nul";
    // Clears the attributes of the folder itself, read-only among them, before rmdir runs; files
    // inside are not touched by this call.
    SetFileAttributesA(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::system(command.c_str());
  }
  std::string File(const std::string& name) const { return path_ + "\\" + name; }
  const std::string& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

// The temporary stream is closed at the end of the statement, so the next line of a test already
// finds the bytes in the file. An existing file is replaced, and binary mode keeps "\n" from
// becoming "\r\n".
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. The debug log
// test relies on this when no log exists yet.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each test gets its own object and folder. TearDown runs before dir_ is destroyed, but deleting
// the object does not close handles, so a test has to close its own or Windows may refuse to
// remove the files.
class FileSdk : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CreateFileWrapObject(&fw_), 1); }
  void TearDown() override { DeleteFileWrapObject(fw_); }
  FileWrapObject* fw_ = nullptr;
  TempDir dir_;
};

TEST_F(FileSdk, HandlesAreProcessWideAndOutliveTheirObject) {
  Write(dir_.File("a.bin"), "0123456789");
  // The count covers the whole process, so it is compared with this starting value and not with
  // zero.
  const int32_t before = ZazavozTestOpenHandles();
  FileWrapObject* other = nullptr;
  ASSERT_EQ(CreateFileWrapObject(&other), 1);
  const int32_t h = other->Open(dir_.File("a.bin").c_str(), kOpenReadOnly, 0);
  ASSERT_GE(h, 1);
  DeleteFileWrapObject(other);
  // Opened through the deleted object, read through this one.
  char buffer[4] = {};
  // Reading four bytes from offset 3 of "0123456789" gives "3456" and leaves the position at 7.
  EXPECT_EQ(fw_->Seek(h, 3, kSeekStart), 3);
  EXPECT_EQ(fw_->Read(h, buffer, 4), 4);
  EXPECT_EQ(std::string(buffer, 4), "3456");
  EXPECT_EQ(fw_->Tell(h), 7);
  EXPECT_EQ(ZazavozTestOpenHandles(), before + 1);
  EXPECT_EQ(fw_->Close(h), 0);
  // The lowest free number is given out again.
  const int32_t again = fw_->Open(dir_.File("a.bin").c_str(), kOpenReadOnly, 0);
  EXPECT_EQ(again, h);
  EXPECT_EQ(fw_->Close(again), 0);
  EXPECT_EQ(ZazavozTestOpenHandles(), before);
}

TEST_F(FileSdk, OpenTakesOnlyTheTwoFlagsAndExistingFiles) {
  Write(dir_.File("a.bin"), "x");
  struct Case {
    std::string path;
    int32_t flags;
    bool opens;
  } cases[] = {
      {dir_.File("a.bin"), kOpenReadOnly, true},
      {dir_.File("a.bin"), kOpenReadWrite, true},
      {dir_.File("a.bin"), 0, false},
      {dir_.File("a.bin"), kOpenReadWrite | 0x100, false},
      {dir_.File("missing.bin"), kOpenReadOnly, false},
      {dir_.File("missing.bin"), kOpenReadWrite, false},  // never creates
      {dir_.path(), kOpenReadOnly, false},                // a folder
  };
  for (const Case& c : cases) {
    const int32_t h = fw_->Open(c.path.c_str(), c.flags, 0);
    EXPECT_EQ(h >= 1, c.opens) << c.path << " flags " << c.flags;
    if (h >= 1) fw_->Close(h);
  }
  // The refused read-write open must not have left an empty file behind.
  EXPECT_EQ(GetFileAttributesA(dir_.File("missing.bin").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(fw_->Open(nullptr, kOpenReadOnly, 0), -1);
}

TEST_F(FileSdk, BadHandlesAnswerMinusOne) {
  Write(dir_.File("a.bin"), "abc");
  const int32_t closed = fw_->Open(dir_.File("a.bin").c_str(), kOpenReadWrite, 0);
  ASSERT_GE(closed, 1);
  ASSERT_EQ(fw_->Close(closed), 0);
  char buffer[4];
  // Covers negative numbers, zero, a number that was valid until its Close, and one far beyond
  // those in use. Nothing is opened after that Close, so `closed` cannot have been given out
  // again.
  for (int32_t h : {-5, -1, 0, closed, 999999}) {
    EXPECT_EQ(fw_->Seek(h, 0, kSeekStart), -1) << h;
    EXPECT_EQ(fw_->Read(h, buffer, 1), -1) << h;
    EXPECT_EQ(fw_->Write(h, "z", 1), -1) << h;
    EXPECT_EQ(fw_->Tell(h), -1) << h;
    EXPECT_EQ(fw_->Truncate(h, 0), -1) << h;
    EXPECT_EQ(fw_->Length(h), -1) << h;
    EXPECT_EQ(fw_->Close(h), -1) << h;
  }
  // Neither the Write nor the Truncate through the closed number may have reached the file.
  EXPECT_EQ(Read(dir_.File("a.bin")), "abc");
}

TEST_F(FileSdk, SeekRefusesPositionsOutsideTheSignedRange) {
  Write(dir_.File("a.bin"), std::string(100, 'q'));
  const int32_t h = fw_->Open(dir_.File("a.bin").c_str(), kOpenReadOnly, 0);
  ASSERT_GE(h, 1);
  struct Case {
    int32_t offset, origin, answer;
  } cases[] = {
      {10, 0, 10},  {5, 1, 15},   {-20, 2, 80},         {50, 2, 150},  // past the end is allowed
      {-1, 0, -1},  {-151, 1, -1}, {0, 3, -1},           {-101, 2, -1},
      {INT32_MAX, 0, INT32_MAX}, {1, 1, -1},  // INT32_MAX + 1 is refused
  };
  int32_t position = 0;
  // The cases share one handle and build on each other, so their order matters: 10, then 10 + 5 =
  // 15, then 100 - 20 = 80 and 100 + 50 = 150 from the end. The refused -151 is relative to that
  // 150 and would land on -1.
  for (const Case& c : cases) {
    const int32_t answer = fw_->Seek(h, c.offset, c.origin);
    EXPECT_EQ(answer, c.answer) << c.offset << " from " << c.origin;
    // Only an accepted seek moves the expected position; after a refusal Tell must still give the
    // previous one.
    if (answer >= 0) position = answer;
    EXPECT_EQ(fw_->Tell(h), position) << "a refused seek leaves the position alone";
  }
  fw_->Close(h);
}

TEST_F(FileSdk, ReadsWritesAndTruncation) {
  Write(dir_.File("a.bin"), "hello");
  const int32_t ro = fw_->Open(dir_.File("a.bin").c_str(), kOpenReadOnly, 0);
  const int32_t rw = fw_->Open(dir_.File("a.bin").c_str(), kOpenReadWrite, 0);
  ASSERT_GE(ro, 1);
  ASSERT_GE(rw, 1);
  char buffer[16] = {};
  // A negative count is refused even with a good buffer, and a null buffer is accepted only when
  // nothing is to be read.
  EXPECT_EQ(fw_->Read(ro, buffer, -1), -1);
  EXPECT_EQ(fw_->Read(ro, nullptr, 4), -1);
  EXPECT_EQ(fw_->Read(ro, nullptr, 0), 0);
  EXPECT_EQ(fw_->Read(ro, buffer, 16), 5);
  EXPECT_EQ(fw_->Read(ro, buffer, 16), 0) << "at the end";
  EXPECT_EQ(fw_->Write(ro, "x", 1), -1) << "read-only handle";

  // A write past the end leaves zeros in the gap; the length follows.
  EXPECT_EQ(fw_->Seek(rw, 8, kSeekStart), 8);
  EXPECT_EQ(fw_->Write(rw, "AB", 2), 2);
  EXPECT_EQ(fw_->Tell(rw), 10);
  EXPECT_EQ(fw_->Length(rw), 10);
  // The length has to come from the file at the time of the call; a value remembered when `ro` was
  // opened would still be 5.
  EXPECT_EQ(fw_->Length(ro), 10) << "seen through the other handle";
  // The explicit length 10 is needed because the literal contains zeros: 5 letters, 3 zeros for
  // offsets 5 to 7, and "AB". Read opens the file a third time while both handles are open, so
  // they must share it for reading.
  EXPECT_EQ(Read(dir_.File("a.bin")), std::string("hello\0\0\0AB", 10));

  // Truncation does not move the position.
  EXPECT_EQ(fw_->Truncate(rw, 3), 0);
  EXPECT_EQ(fw_->Tell(rw), 10);
  EXPECT_EQ(fw_->Length(rw), 3);
  EXPECT_EQ(fw_->Truncate(rw, -1), -1);
  EXPECT_EQ(fw_->Truncate(ro, 0), -1);
  // Still three bytes, so the two refused truncations changed nothing.
  EXPECT_EQ(Read(dir_.File("a.bin")), "hel");
  fw_->Close(ro);
  fw_->Close(rw);
}

TEST_F(FileSdk, ExistsDeleteAndPermissions) {
  const std::string file = dir_.File("victim.exe");
  Write(file, "MZ");
  // The answers differ by call: Exists gives 0 for present and -1 for absent, while Delete and
  // SetPermissions give 1 for success and 0 for failure.
  EXPECT_EQ(fw_->Exists(file.c_str(), 0), 0);
  EXPECT_EQ(fw_->Exists(dir_.File("none").c_str(), 0), -1);
  // Read-only by the attribute change: neither the SDK nor Windows deletes it.
  EXPECT_NE(TzSetFileAttributes(file.c_str(), FILE_ATTRIBUTE_READONLY), 0);
  EXPECT_EQ(fw_->Delete(file.c_str()), 0);
  EXPECT_EQ(fw_->Exists(file.c_str(), 0), 0);
  // Owner read and write (0x180) takes the read-only attribute away.
  EXPECT_EQ(fw_->SetPermissions(file.c_str(), 0x180), 1);
  EXPECT_EQ(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  // 0x100 is owner read without the owner write bit 0x80, which Windows can express only as the
  // read-only attribute. It has to be cleared again before the Delete below can succeed.
  EXPECT_EQ(fw_->SetPermissions(file.c_str(), 0x100), 1);
  EXPECT_NE(GetFileAttributesA(file.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(TzSetFileAttributes(file.c_str(), kAttributePlainFile), 0);
  EXPECT_EQ(fw_->Delete(file.c_str()), 1);
  EXPECT_EQ(fw_->Exists(file.c_str(), 0), -1);
  EXPECT_EQ(fw_->Delete(file.c_str()), 0);
  EXPECT_EQ(TzSetFileAttributes(file.c_str(), kAttributePlainFile), 0) << "no such file";
  EXPECT_EQ(fw_->SetPermissions(file.c_str(), 0x180), 0);
}

std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string text(path, n);
  // The + 1 keeps the trailing backslash: "C:\t\run.exe" becomes "C:\t\".
  return text.substr(0, text.find_last_of('\\') + 1);
}

TEST(PlatformLib, ModuleDirectoryIsTheCallersWithABackslash) {
  char buffer[1024];
  ASSERT_NE(ZvModuleDirectory("voridev1.dll", buffer, sizeof buffer), 0);
  EXPECT_EQ(std::string(buffer), ProgramDirectory());
  // The text and its terminating zero must fit.
  const uint32_t exact = uint32_t(ProgramDirectory().size() + 1);
  EXPECT_NE(ZvModuleDirectory(nullptr, buffer, exact), 0);
  EXPECT_EQ(ZvModuleDirectory(nullptr, buffer, exact - 1), 0);
}

TEST(PlatformLib, SiblingModulesLoadByTheirWindowsNames) {
  const char* dir = std::getenv("VX_MODULE_DIR");
  ASSERT_NE(dir, nullptr);
  struct Case {
    const char* file;
    const char* entry;
  } cases[] = {
      {"voridev1.dll", "LibInit"},
      {"zazavoz.dll", "CreateFileWrapObject"},
      {"zivirara.dll", "GetOffsetsFromBufferExUdi"},
  };
  // Taken before the loop so that the final comparison shows every load was matched by its unload,
  // and that the failed load was not counted.
  const int32_t loaded = ZvTestLoadedModules();
  for (const Case& c : cases) {
    void* module = ZvLoadModule((std::string(dir) + "\\" + c.file).c_str());
    ASSERT_NE(module, nullptr) << c.file;
    // GetModuleHandleA takes no reference of its own, so this check does not disturb the unload
    // below. It also shows that the returned pointer is the Windows module handle itself.
    EXPECT_EQ(module, reinterpret_cast<void*>(GetModuleHandleA(c.file))) << c.file;
    EXPECT_NE(ZvModuleEntry(module, c.entry), nullptr) << c.file;
    EXPECT_EQ(ZvModuleEntry(module, "NoSuchEntry"), nullptr) << c.file;
    EXPECT_EQ(ZvUnloadModule(module), 1) << c.file;
  }
  EXPECT_EQ(ZvLoadModule((std::string(dir) + "\\missing.dll").c_str()), nullptr);
  EXPECT_EQ(ZvTestLoadedModules(), loaded);
}

TEST(PlatformLib, LogLinesAreAppendedAndFoldersMade) {
  TempDir dir;
  const std::string log = dir.File("deeper\\still\\kvdebug.log");
  EXPECT_EQ(ZvAppendLogLine(log.c_str(), "voridev1.dll: first"), 1);
  EXPECT_EQ(ZvAppendLogLine(log.c_str(), "second"), 1);
  // Read is binary, so this also pins the line ending to a single "\n".
  EXPECT_EQ(Read(log), "voridev1.dll: first\nsecond\n");
  EXPECT_EQ(ZvAppendLogLine(nullptr, "x"), 0);
}

// On Windows the module's diagnostics go to the real "c:\kvdebug.log" (under
// wine, the prefix's drive C).
TEST(PlatformLib, MismatchedDeinitIsLoggedToTheRealDebugLog) {
  const std::string log = "c:\\kvdebug.log";
  // The log lies outside the test's folder and may hold earlier lines, so only what is added after
  // this point is compared.
  const std::string before = Read(log);
  LoadedModule module;
  // A stop without a start answers 0, just as the proper stop further down does; only the log line
  // tells the two apart.
  EXPECT_EQ(module.libDeinit(), 0);
  const std::string after = Read(log);
  // Must be fatal: substr throws if `after` is shorter than `before`.
  ASSERT_GT(after.size(), before.size());
  EXPECT_EQ(after.substr(before.size()), "voridev1.dll: Error LibInit LibDeinit mismatched.\n");
  // A real start-up finds its siblings and pubdir.inx beside the module.
  EXPECT_EQ(module.libInit(), 1);
  EXPECT_EQ(module.libDeinit(), 0);
  EXPECT_EQ(Read(log), after) << "a clean start and stop log nothing";
}

}  // namespace
