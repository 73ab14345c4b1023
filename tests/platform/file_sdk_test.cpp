// FileSdkLib stand-in: the object's slots, process-wide handles, bad
// handles, the path operations, and the per-handle pages checked
// against plain POSIX calls on a twin file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/file_wrap.h"
#include "platform/zazavoz/zazavoz.h"
#include "platform/zazavoz/zazavoz_test.h"

namespace {

// This is 16 pages of 4096 bytes. A read of exactly 65536 bytes still uses the pages and one of
// 65537 does not; the load counts below depend on that boundary.
constexpr int32_t kPagedLimit = 64 * 1024;  // larger reads go straight to the file

// Each fixture owns one directory, and the destructor removes it with all its files, so tests need
// not clean up their own paths.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/vx_filesdk_XXXXXX";
    // mkdtemp writes the final name into its argument, which is why the pattern is a local array
    // and not a string literal. A failure leaves the path empty, and the destructor then skips the
    // removal.
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// The same size and seed give the same bytes, so a test can rebuild the expected content later
// instead of keeping a copy. Each byte is the low 8 bits of one generator output.
std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  std::mt19937 rng(seed);
  for (uint8_t& b : bytes) b = uint8_t(rng());
  return bytes;
}

// A failed assertion returns from this helper only; the calling test goes on unless it checks for
// the failure.
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  close(fd);
}

// Reads through plain POSIX calls, so the result shows what is really on disk and not what an SDK
// handle remembers. A file that cannot be opened gives the same empty result as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::vector<uint8_t> bytes;
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  uint8_t chunk[8192];
  ssize_t n;
  while ((n = read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  close(fd);
  return bytes;
}

// Takes a copy and turns every slash round, the leading one included, to form the kind of path a
// Windows caller would pass.
std::string Windows(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

ZazavozCounters Counters() {
  ZazavozCounters c;
  ZazavozTestCounters(&c);
  return c;
}

// Gives each test one object and an empty directory, and fails the test if it ends with a
// different number of open handles than it began with. The directory is a member, so it goes away
// only after TearDown has run.
class FileSdk : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(CreateFileWrapObject(&fw_), 0);
    ASSERT_NE(fw_, nullptr);
    // Handles belong to the process and not to the object, so the check compares with this
    // starting count rather than with zero.
    handlesBefore_ = ZazavozTestOpenHandles();
  }
  void TearDown() override {
    EXPECT_EQ(ZazavozTestOpenHandles(), handlesBefore_) << "a handle was left open";
    DeleteFileWrapObject(fw_);
  }
  FileWrapObject* fw_ = nullptr;
  int32_t handlesBefore_ = 0;
  TempDir dir_;
};

// ---- the object ----

TEST_F(FileSdk, SlotsCalledByIndex) {
  // The object begins directly with its function pointers, so it can be read as an array of 20
  // slots: 11 hold functions and the 9 listed here are null. A moved or inserted member would
  // break callers that go by index.
  void** slots = reinterpret_cast<void**>(fw_);
  for (int i : {4, 8, 9, 10, 12, 14, 15, 16, 17}) EXPECT_EQ(slots[i], nullptr) << "slot " << i;

  std::string path = dir_.File("slots.bin");
  WriteFile(path, Pattern(300, 1));
  // These locals hide the POSIX functions of the same names for the rest of the test. The
  // functions take no object argument, so a handle alone must be enough to find the open file.
  auto exists = reinterpret_cast<FwExistsFn>(slots[0]);
  auto open = reinterpret_cast<FwOpenFn>(slots[1]);
  auto seek = reinterpret_cast<FwSeekFn>(slots[2]);
  auto read = reinterpret_cast<FwReadFn>(slots[3]);
  auto write = reinterpret_cast<FwWriteFn>(slots[5]);
  auto close = reinterpret_cast<FwCloseFn>(slots[6]);
  auto tell = reinterpret_cast<FwTellFn>(slots[7]);
  auto truncate = reinterpret_cast<FwTruncateFn>(slots[11]);
  auto length = reinterpret_cast<FwLengthFn>(slots[13]);
  auto remove = reinterpret_cast<FwDeleteFn>(slots[18]);
  auto permissions = reinterpret_cast<FwSetPermissionsFn>(slots[19]);

  // The counters cover the whole process, so they are cleared before the first counted call.
  ZazavozTestResetCounters();
  EXPECT_EQ(exists(Windows(path).c_str(), 0), 0);
  int32_t h = open(Windows(path).c_str(), kOpenReadWrite, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(length(h), 300);
  // Traced: seek to 0x3C, read 4 bytes, and the position is 0x40. The write then covers bytes 0x40
  // and 0x41, the cut leaves 100 bytes, and a seek to the end answers 100.
  EXPECT_EQ(seek(h, 0x3C, kSeekStart), 0x3C);
  uint8_t buffer[4];
  EXPECT_EQ(read(h, buffer, 4), 4);
  EXPECT_EQ(tell(h), 0x40);
  EXPECT_EQ(write(h, "MZ", 2), 2);
  EXPECT_EQ(truncate(h, 100), 0);
  EXPECT_EQ(seek(h, 0, kSeekEnd), 100);
  EXPECT_EQ(close(h), 0);
  std::vector<uint8_t> expected = Pattern(300, 1);
  expected.resize(100);
  expected[0x40] = 'M';
  expected[0x41] = 'Z';
  EXPECT_EQ(ReadFile(path), expected);
  // 0x180 is octal 0600. Permissions and delete answer 1 for success, while exists, truncate and
  // close answer 0.
  EXPECT_EQ(permissions(path.c_str(), 0x180), 1);
  EXPECT_EQ(remove(path.c_str()), 1);
  EXPECT_EQ(exists(path.c_str(), 0), -1);

  // Each slot counts its own calls.
  ZazavozCounters c = Counters();
  // The totals include both exists calls, before and after the delete, and both seeks.
  struct Count {
    const char* slot;
    uint32_t got, expected;
  } counts[] = {{"exists", c.existsCalls, 2},  {"open", c.openCalls, 1},
                {"seek", c.seekCalls, 2},      {"read", c.readCalls, 1},
                {"write", c.writeCalls, 1},    {"close", c.closeCalls, 1},
                {"tell", c.tellCalls, 1},      {"truncate", c.truncateCalls, 1},
                {"length", c.lengthCalls, 1},  {"delete", c.deleteCalls, 1},
                {"permissions", c.permissionsCalls, 1}};
  for (const Count& count : counts) EXPECT_EQ(count.got, count.expected) << count.slot;
}

TEST_F(FileSdk, ObjectCreationAndCounts) {
  // Creation answers 0 for failure, also when there is nowhere to store the object.
  EXPECT_EQ(CreateFileWrapObject(nullptr), 0);
  // The fixture's own object is already in this count, so the checks below are relative to it.
  int32_t live = ZazavozTestLiveObjects();
  // A forced failure must leave the out pointer null and the live count unchanged, so no half-made
  // object stays behind.
  ZazavozTestFailCreate(1);
  FileWrapObject* other = nullptr;
  EXPECT_EQ(CreateFileWrapObject(&other), 0);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(ZazavozTestLiveObjects(), live);
  ZazavozTestFailCreate(0);
  ASSERT_NE(CreateFileWrapObject(&other), 0);
  EXPECT_EQ(ZazavozTestLiveObjects(), live + 1);
  DeleteFileWrapObject(other);
  // Deleting null is allowed and must not lower the count.
  DeleteFileWrapObject(nullptr);
  EXPECT_EQ(ZazavozTestLiveObjects(), live);
}

TEST_F(FileSdk, HandlesAreSharedByAllObjects) {
  std::string path = dir_.File("shared.bin");
  std::vector<uint8_t> content = Pattern(5000, 2);
  WriteFile(path, content);
  FileWrapObject* other = nullptr;
  ASSERT_NE(CreateFileWrapObject(&other), 0);
  int32_t h = other->Open(path.c_str(), kOpenReadOnly, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(ZazavozTestOpenHandles(), handlesBefore_ + 1);
  // The opening object goes away; the handle stays valid through the other.
  DeleteFileWrapObject(other);
  EXPECT_EQ(fw_->Seek(h, 4000, kSeekStart), 4000);
  uint8_t buffer[16];
  ASSERT_EQ(fw_->Read(h, buffer, 16), 16);
  EXPECT_EQ(0, std::memcmp(buffer, content.data() + 4000, 16));
  EXPECT_EQ(fw_->Close(h), 0);
  // No open comes between the two closes, so the number cannot have been given out again and the
  // second close must fail.
  EXPECT_EQ(fw_->Close(h), -1);
}

// ---- open ----

TEST_F(FileSdk, OpenFlagsAndPaths) {
  std::string path = dir_.File("open.bin");
  WriteFile(path, Pattern(10, 3));
  // The two named values open the file; the six others, 0 and -1 among them, are refused even
  // though the file exists.
  struct Case {
    int32_t flags;
    bool opens;
  } cases[] = {{kOpenReadOnly, true}, {kOpenReadWrite, true}, {0, false},      {0x8001, false},
               {0x0002, false},       {0x8102, false},      {0x8302, false}, {-1, false}};
  for (const Case& c : cases) {
    int32_t h = fw_->Open(Windows(path).c_str(), c.flags, 0);
    EXPECT_EQ(h >= 0, c.opens) << std::hex << c.flags;
    if (h >= 0) {
      EXPECT_NE(h, 0) << "0 is never a handle";
      EXPECT_EQ(fw_->Close(h), 0);
    }
  }
  std::string missing = dir_.File("missing.bin");
  EXPECT_EQ(fw_->Open(missing.c_str(), kOpenReadWrite, 0), -1);
  EXPECT_EQ(fw_->Exists(missing.c_str(), 0), -1) << "open must not create";
  // An empty name leaves the directory path with its trailing slash.
  EXPECT_EQ(fw_->Open(dir_.File("").c_str(), kOpenReadOnly, 0), -1);  // a directory
  EXPECT_EQ(fw_->Open(nullptr, kOpenReadOnly, 0), -1);
}

// Only regular files open, at once, whatever waits behind the path: a FIFO
// without a writer would block a plain open forever. errno names the refusal.
TEST_F(FileSdk, OpensOnlyRegularFilesWithoutBlocking) {
  std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string large = dir_.File("large.bin");
  int fd = open(large.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  // The size is 2147483648, one byte more than a 32-bit length can report. The file of exactly
  // INT32_MAX bytes below is the largest that must still open.
  ASSERT_EQ(ftruncate64(fd, int64_t(INT32_MAX) + 1), 0);  // sparse: 2 GiB, no disk used
  close(fd);
  std::string limit = dir_.File("limit.bin");
  fd = open(limit.c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, off_t(INT32_MAX)), 0);
  close(fd);
  // The expected errno tells the refusals apart: ENODEV for a FIFO or a device, EISDIR for a
  // directory, EFBIG for a file that is too large.
  struct Case {
    std::string path;
    int32_t flags;
    int error;  // 0: opens
  } cases[] = {
      {fifo, kOpenReadOnly, ENODEV},       {fifo, kOpenReadWrite, ENODEV},
      {"/dev/null", kOpenReadOnly, ENODEV}, {dir_.File(""), kOpenReadOnly, EISDIR},
      {large, kOpenReadOnly, EFBIG},        {limit, kOpenReadOnly, 0},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that a value left by the previous one cannot pass the check.
    errno = 0;
    int32_t h = fw_->Open(c.path.c_str(), c.flags, 0);
    if (c.error == 0) {
      ASSERT_GE(h, 0) << c.path;
      EXPECT_EQ(fw_->Length(h), INT32_MAX);
      EXPECT_EQ(fw_->Close(h), 0);
    } else {
      EXPECT_EQ(h, -1) << c.path;
      EXPECT_EQ(errno, c.error) << c.path;
    }
  }
}

// A backslash separates, unless a host file has that literal name.
TEST_F(FileSdk, BackslashesAreSeparatorsUnlessTheNameExists) {
  ASSERT_EQ(mkdir(dir_.File("sub").c_str(), 0755), 0);
  WriteFile(dir_.File("sub/x.bin"), {'s', 'u', 'b'});
  WriteFile(dir_.File("odd\\name"), {'o', 'd', 'd'});
  // The first two paths have no literal match and are found by turning backslashes into slashes.
  // The third exists under its literal name. The last has neither, since there is no directory
  // "odd" yet.
  struct Case {
    std::string path;
    char first;  // of the file that must be opened; 0 = none
  } cases[] = {
      {Windows(dir_.File("sub/x.bin")), 's'},
      {dir_.File("sub\\x.bin"), 's'},
      {dir_.File("odd\\name"), 'o'},
      {dir_.File("odd\\none"), 0},
  };
  for (const Case& c : cases) {
    // Exists and Open must resolve a path the same way, so both are checked against one
    // expectation.
    EXPECT_EQ(fw_->Exists(c.path.c_str(), 0), c.first ? 0 : -1) << c.path;
    int32_t h = fw_->Open(c.path.c_str(), kOpenReadOnly, 0);
    ASSERT_EQ(h >= 0, c.first != 0) << c.path;
    if (h < 0) continue;
    char first = 0;
    EXPECT_EQ(fw_->Read(h, &first, 1), 1);
    EXPECT_EQ(first, c.first) << c.path;
    EXPECT_EQ(fw_->Close(h), 0);
  }
  // Both exist: the literal name wins.
  ASSERT_EQ(mkdir(dir_.File("odd").c_str(), 0755), 0);
  // From here the same argument could mean two files: the literal one starts with 'o', the one
  // inside the directory with 'd'. The first byte read shows which was opened.
  WriteFile(dir_.File("odd/name"), {'d'});
  int32_t h = fw_->Open(dir_.File("odd\\name").c_str(), kOpenReadOnly, 0);
  ASSERT_GE(h, 0);
  char first = 0;
  EXPECT_EQ(fw_->Read(h, &first, 1), 1);
  EXPECT_EQ(first, 'o');
  EXPECT_EQ(fw_->Close(h), 0);
  // Delete follows the same order. The first call removes the literal file and leaves the other;
  // the same call again then finds only the mapped path and removes that.
  EXPECT_EQ(fw_->Delete(dir_.File("odd\\name").c_str()), 1);
  EXPECT_EQ(fw_->Exists(dir_.File("odd/name").c_str(), 0), 0);
  EXPECT_EQ(fw_->Delete(dir_.File("odd\\name").c_str()), 1);  // now the mapped one
  EXPECT_EQ(fw_->Exists(dir_.File("odd/name").c_str(), 0), -1);
}

TEST_F(FileSdk, BadHandlesFailCleanly) {
  std::string path = dir_.File("bad.bin");
  WriteFile(path, Pattern(100, 4));
  // This number was really issued once, so it tests a stale handle and not just one out of range.
  int32_t closed = fw_->Open(path.c_str(), kOpenReadOnly, 0);
  ASSERT_GE(closed, 0);
  ASSERT_EQ(fw_->Close(closed), 0);
  uint8_t buffer[8] = {};
  // Nothing is opened inside the loop, so the closed number stays invalid throughout. Every
  // operation must answer -1 for every value.
  for (int32_t h : {-1, INT32_MIN, 0, 99999, 65537, INT32_MAX, closed}) {
    EXPECT_EQ(fw_->Seek(h, 0, kSeekStart), -1) << h;
    EXPECT_EQ(fw_->Read(h, buffer, 8), -1) << h;
    EXPECT_EQ(fw_->Write(h, buffer, 8), -1) << h;
    EXPECT_EQ(fw_->Tell(h), -1) << h;
    EXPECT_EQ(fw_->Truncate(h, 0), -1) << h;
    EXPECT_EQ(fw_->Length(h), -1) << h;
    EXPECT_EQ(fw_->Close(h), -1) << h;
  }
  // A read-only handle refuses to change the file.
  int32_t h = fw_->Open(path.c_str(), kOpenReadOnly, 0);
  ASSERT_GE(h, 0);
  EXPECT_EQ(fw_->Write(h, "xx", 2), -1);
  EXPECT_EQ(fw_->Truncate(h, 10), -1);
  EXPECT_EQ(fw_->Length(h), 100);
  // Bad arguments on a good handle.
  EXPECT_EQ(fw_->Read(h, nullptr, 8), -1);
  EXPECT_EQ(fw_->Read(h, buffer, -1), -1);
  // A count of zero is a valid read that returns 0, unlike the negative count and the null buffer
  // above.
  EXPECT_EQ(fw_->Read(h, buffer, 0), 0);
  EXPECT_EQ(fw_->Seek(h, 0, 3), -1);
  EXPECT_EQ(fw_->Seek(h, 0, -1), -1);
  // None of the refused calls may have moved the position.
  EXPECT_EQ(fw_->Tell(h), 0);
  EXPECT_EQ(fw_->Close(h), 0);
  // Read back from disk to prove that the refused write and truncation changed nothing.
  EXPECT_EQ(ReadFile(path), Pattern(100, 4));
}

// ---- positions ----

TEST_F(FileSdk, SeekOriginsAndRefusedPositions) {
  std::string path = dir_.File("seek.bin");
  WriteFile(path, Pattern(1000, 5));
  int32_t h = fw_->Open(path.c_str(), kOpenReadOnly, 0);
  ASSERT_GE(h, 0);
  // The rows build on each other, since each seek starts from the position the row before left. A
  // refused seek answers -1 and keeps the position: from 990, an offset of -1001 from the end of
  // 1000 bytes would be -1, so it stays 990. From 1005, adding INT32_MAX would pass the 32-bit
  // range and is refused too.
  struct Case {
    int32_t offset, origin, result, position;
  } cases[] = {
      {100, 0, 100, 100},  {50, 1, 150, 150},     {-150, 1, 0, 0},   {-1, 1, -1, 0},
      {-10, 2, 990, 990},  {-1001, 2, -1, 990},   {5, 2, 1005, 1005},  // past the end is allowed
      {-1, 0, -1, 1005},   {INT32_MAX, 1, -1, 1005}, {INT32_MAX, 0, INT32_MAX, INT32_MAX},
      {1, 1, -1, INT32_MAX}, {0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fw_->Seek(h, c.offset, c.origin), c.result) << c.offset << "," << c.origin;
    EXPECT_EQ(fw_->Tell(h), c.position) << c.offset << "," << c.origin;
  }
  uint8_t buffer[16];
  // A position past the end is valid, and reading there gives 0 bytes, not an error.
  ASSERT_EQ(fw_->Seek(h, 2000, kSeekStart), 2000);
  EXPECT_EQ(fw_->Read(h, buffer, 16), 0);
  ASSERT_EQ(fw_->Seek(h, 995, kSeekStart), 995);
  // Only 5 of the 16 bytes exist between 995 and 1000, and the position advances by what was read,
  // not by what was asked.
  EXPECT_EQ(fw_->Read(h, buffer, 16), 5);
  EXPECT_EQ(fw_->Tell(h), 1000);
  EXPECT_EQ(fw_->Read(h, buffer, 16), 0);
  EXPECT_EQ(fw_->Close(h), 0);
}

TEST_F(FileSdk, ReadsAcrossPagesAndLargeReads) {
  std::string path = dir_.File("pages.bin");
  // 196731 bytes: 48 full pages and a last one of 123 bytes, so the cases also meet a short page.
  std::vector<uint8_t> content = Pattern(3 * kPagedLimit + 123, 6);
  WriteFile(path, content);
  int32_t h = fw_->Open(path.c_str(), kOpenReadOnly, 0);
  ASSERT_GE(h, 0);
  // One handle serves all rows, so the order decides which pages are present. By the third row
  // pages 0, 15 and 16 have been used; its read covers bytes 4095 to 69630, pages 0 to 16, and has
  // to join those with the 14 between them.
  struct Case {
    int32_t at, count;
  } cases[] = {
      {0, 64},                  // loads page 0
      {kPagedLimit - 10, 20},       // spans two pages, neither there yet
      {4096 - 1, kPagedLimit},      // 64 KiB from just below a page's end: some pages there, some not
      {kPagedLimit * 2 + 5, kPagedLimit + 1},  // larger than 64 KiB: straight to the file
      {0, int32_t(content.size())},    // the whole file
      {int32_t(content.size()) - 3, 100},  // the end of the file
      {kPagedLimit - 1, 1},
  };
  for (const Case& c : cases) {
    // The 8 extra bytes are a guard filled with 0xEE. They keep the check after the last expected
    // byte inside the buffer even when the full count is read.
    std::vector<uint8_t> buffer(size_t(c.count) + 8, 0xEE);
    ASSERT_EQ(fw_->Seek(h, c.at, kSeekStart), c.at);
    int32_t expected = std::min<int32_t>(c.count, int32_t(content.size()) - c.at);
    ASSERT_EQ(fw_->Read(h, buffer.data(), c.count), expected) << c.at;
    EXPECT_EQ(0, std::memcmp(buffer.data(), content.data() + c.at, size_t(expected))) << c.at;
    EXPECT_EQ(buffer[size_t(expected)], 0xEE) << "wrote past what it read";
    EXPECT_EQ(fw_->Tell(h), c.at + expected);
  }
  EXPECT_EQ(fw_->Close(h), 0);
}

TEST_F(FileSdk, EachPageIsLoadedOnceWhenAReadFirstNeedsIt) {
  // Reads of a scan, and what the pages that serve them cost: the loads
  // (system calls after the fstat of open) and the bytes they copy.
  struct Read {
    int32_t at, count;
  };
  // Steps through the file from 0. The last read may ask for more than is left, and the loop that
  // runs the cases lowers its expected count.
  auto sequential = [](int32_t size, int32_t step) {
    std::vector<Read> reads;
    for (int32_t at = 0; at < size; at += step) reads.push_back({at, step});
    return reads;
  };
  constexpr int32_t kBig = 4 * 1024 * 1024 + 300000;  // past the 1,024 pages a handle keeps
  std::vector<Read> pastTheLimit = sequential(kBig, 65536);
  // Returns to page 0 after the handle has passed its limit, to show that the page must be loaded
  // again.
  pastTheLimit.push_back({0, 10});
  // The figures follow from 4096-byte pages. A file of 40000 bytes has 9 full pages and 40000 -
  // 36864 = 3136 bytes in the last. With page 2 present, a read of pages 0 to 4 loads two runs, 0
  // to 1 and 3 to 4. In the last case 69 reads of 16 pages plus the return to page 0 make 70
  // loads, and page 0 is counted twice in the bytes.
  struct Case {
    const char* what;
    int32_t size;
    std::vector<Read> reads;
    uint32_t loads, bytes;
  } cases[] = {
      {"header reads load their one page", 300000, {{0, 64}, {1000, 400}, {100, 20}, {60, 4}}, 1, 4096},
      {"head and tail of a small file: two pages, the last one short", 40000,
       {{0, 512}, {39000, 1000}, {20, 64}, {39990, 10}}, 2, 4096 + 3136},
      {"a read across pages loads them in one run", 300000, {{100, 40000}}, 1, 40960},
      {"pages already there are copied, the runs missing around them loaded", 300000,
       {{8192, 100}, {0, 20000}, {4000, 12000}}, 3, 5 * 4096},
      {"reads going on through the file load each page once", 300000, sequential(300000, 4096),
       74, 300000},
      {"a read larger than 64 KiB goes straight to the file, past the pages", 300000,
       {{0, 10}, {0, 65537}, {5, 10}}, 2, 4096},
      {"beyond 1,024 pages the handle forgets its pages and starts again", kBig, pastTheLimit,
       uint32_t(pastTheLimit.size()), uint32_t(kBig) + 4096},
  };
  for (const Case& c : cases) {
    // All cases reuse one path. WriteFile empties the file first and the previous handle is
    // already closed, so nothing carries over from a larger case.
    std::string path = dir_.File("sized.bin");
    std::vector<uint8_t> content = Pattern(size_t(c.size), 9);
    WriteFile(path, content);
    ZazavozTestResetCounters();
    int32_t h = fw_->Open(path.c_str(), kOpenReadOnly, 0);
    ASSERT_GE(h, 0) << c.what;
    for (const Read& r : c.reads) {
      std::vector<uint8_t> buffer(size_t(r.count));
      const int32_t expected = std::min(r.count, c.size - r.at);
      ASSERT_EQ(fw_->Seek(h, r.at, kSeekStart), r.at) << c.what;
      ASSERT_EQ(fw_->Read(h, buffer.data(), r.count), expected) << c.what << " at " << r.at;
      ASSERT_EQ(0, std::memcmp(buffer.data(), content.data() + r.at, size_t(expected))) << c.what;
    }
    // Taken before Close, so it covers only the open and the reads. The one call subtracted below
    // is the fstat of the open.
    ZazavozCounters n = Counters();
    EXPECT_EQ(n.systemCalls - 1, c.loads) << c.what;
    EXPECT_EQ(n.pageBytesLoaded, c.bytes) << c.what;
    EXPECT_EQ(fw_->Close(h), 0);
  }
}

TEST_F(FileSdk, WritePastTheEndLeavesZeros) {
  std::string path = dir_.File("gap.bin");
  WriteFile(path, Pattern(100, 7));
  int32_t h = fw_->Open(path.c_str(), kOpenReadWrite, 0);
  ASSERT_GE(h, 0);
  uint8_t head[100];
  ASSERT_EQ(fw_->Read(h, head, 100), 100);  // the handle now holds the file's one page
  // Byte 200 lies in the same 4096-byte page that was loaded when the file had 100 bytes. The held
  // page must therefore show both the new tail and the zeros in the gap.
  ASSERT_EQ(fw_->Seek(h, 200, kSeekStart), 200);
  ASSERT_EQ(fw_->Write(h, "tail", 4), 4);
  EXPECT_EQ(fw_->Length(h), 204);
  EXPECT_EQ(fw_->Tell(h), 204);
  std::vector<uint8_t> expected = Pattern(100, 7);
  expected.resize(200, 0);
  expected.insert(expected.end(), {'t', 'a', 'i', 'l'});
  std::vector<uint8_t> back(300);
  ASSERT_EQ(fw_->Seek(h, 0, kSeekStart), 0);
  // Asks for more than the 204 bytes there are, so a length left over from before the write would
  // show.
  ASSERT_EQ(fw_->Read(h, back.data(), 300), 204);
  back.resize(204);
  EXPECT_EQ(back, expected);
  // Truncation drops the pages; growing again by truncation gives zeros.
  ASSERT_EQ(fw_->Truncate(h, 50), 0);
  ASSERT_EQ(fw_->Truncate(h, 80), 0);
  EXPECT_EQ(fw_->Tell(h), 204) << "truncation does not move the position";
  // The filler is not zero, so a read that leaves bytes untouched cannot pass as one that
  // delivered zeros.
  back.assign(100, 0xEE);
  ASSERT_EQ(fw_->Seek(h, 40, kSeekStart), 40);
  // From 40 to the new end at 80 there are 40 bytes: 10 of the old content, then 30 zeros.
  ASSERT_EQ(fw_->Read(h, back.data(), 100), 40);
  EXPECT_EQ(0, std::memcmp(back.data(), expected.data() + 40, 10));
  for (int i = 10; i < 40; ++i) EXPECT_EQ(back[size_t(i)], 0) << i;
  EXPECT_EQ(fw_->Truncate(h, -1), -1);
  EXPECT_EQ(fw_->Close(h), 0);
}

// ---- the pages against plain POSIX calls ----

// Random operations on one file through two SDK handles (one read-write, one
// read-only), mirrored by two plain descriptors on a twin file; every answer
// and every byte read must agree, and so must the files at the end.
void RunAgainstReference(FileWrapObject* fw, const TempDir& dir, uint32_t seed, int operations) {
  std::mt19937 rng(seed);
  // The argument must not be zero, as it is the divisor. Results run from 0 to n - 1.
  auto pick = [&](uint32_t n) { return uint32_t(rng() % n); };
  std::string ours = dir.File("ours" + std::to_string(seed));
  std::string theirs = dir.File("theirs" + std::to_string(seed));
  std::vector<uint8_t> start = Pattern(size_t(pick(3 * kPagedLimit)), seed);
  WriteFile(ours, start);
  WriteFile(theirs, start);
  // Both handles are on the same file, so what the first writes or cuts must at once be visible
  // through the second. The descriptors below are opened in the same order and keep separate
  // positions in the same way.
  int32_t handle[2] = {fw->Open(ours.c_str(), kOpenReadWrite, 0),
                       fw->Open(ours.c_str(), kOpenReadOnly, 0)};
  int model[2] = {open(theirs.c_str(), O_RDWR), open(theirs.c_str(), O_RDONLY)};
  // Closes everything on every way out, a failed assertion included.
  struct Closer {
    FileWrapObject* fw;
    int32_t* handle;
    int* model;
    ~Closer() {
      for (int i = 0; i < 2; ++i) {
        if (handle[i] >= 0) fw->Close(handle[i]);
        if (model[i] >= 0) close(model[i]);
      }
    }
  } closer{fw, handle, model};
  ASSERT_GE(handle[0], 0);
  ASSERT_GE(handle[1], 0);

  // Offsets near the places where pages and the paged-read limit begin.
  auto offset = [&]() -> int32_t {
    struct stat st;
    fstat(model[0], &st);
    int32_t length = int32_t(st.st_size);
    switch (pick(4)) {
      case 0: return int32_t(pick(uint32_t(length) + 200));
      case 1: return int32_t(pick(4) * uint32_t(kPagedLimit) + pick(64)) - 32;
      case 2: return int32_t(pick(4 * 16) * 4096 + pick(16)) - 8;
      default: return length - int32_t(pick(200));
    }
  };
  // Three times in five the count is small, at most 112. The other two choices reach past 64 KiB,
  // so both the paged and the direct way of reading are used on the same handle.
  auto count = [&]() -> int32_t {
    switch (pick(5)) {
      case 0: return int32_t(pick(kPagedLimit + 2000));
      case 1: return int32_t(pick(3 * kPagedLimit));
      default: return int32_t(pick(113));
    }
  };

  std::vector<uint8_t> a, b;
  for (int op = 0; op < operations; ++op) {
    int which = pick(4) == 0 ? 1 : 0;  // the read-only handle now and then
    int32_t h = handle[which];
    int fd = model[which];
    std::string what = "seed " + std::to_string(seed) + " op " + std::to_string(op);
    // The read-only handle draws only seek, read and the position and length check. The read-write
    // one also writes, with two chances in six, and truncates, with one.
    switch (pick(which ? 3 : 6)) {
      case 0: {
        int32_t origin = int32_t(pick(3));
        int32_t off = origin == 0 ? offset() : int32_t(pick(2000)) - 1000;
        // A target before the start makes lseek answer -1 and keep its position, which is the
        // answer expected of Seek as well.
        off_t expected = lseek(fd, off, origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : SEEK_END);
        ASSERT_EQ(fw->Seek(h, off, origin), int32_t(expected)) << what;
        break;
      }
      case 1: {
        int32_t n = count();
        // Both buffers start as zeros and are compared in full, so bytes written beyond a short
        // read would also show.
        a.assign(size_t(n), 0);
        b.assign(size_t(n), 0);
        ssize_t expected = read(fd, b.data(), size_t(n));
        ASSERT_EQ(fw->Read(h, a.data(), n), int32_t(expected)) << what;
        ASSERT_EQ(a, b) << what;
        break;
      }
      case 2:
        // Moving by 0 from the current place is the POSIX way to ask for a position without
        // changing it.
        ASSERT_EQ(fw->Tell(h), int32_t(lseek(fd, 0, SEEK_CUR))) << what;
        {
          struct stat st;
          ASSERT_EQ(fstat(fd, &st), 0);
          ASSERT_EQ(fw->Length(h), int32_t(st.st_size)) << what;
        }
        break;
      case 3:
      case 4: {
        // Made once and given to both sides. Four times in five it is under 200 bytes, otherwise
        // up to 66035, and it may be empty.
        std::vector<uint8_t> data = Pattern(size_t(pick(5) ? pick(200) : pick(kPagedLimit + 500)), rng());
        ssize_t expected = write(fd, data.data(), data.size());
        ASSERT_EQ(fw->Write(h, data.data(), int32_t(data.size())), int32_t(expected)) << what;
        break;
      }
      default: {
        int32_t size = pick(2) ? offset() : int32_t(pick(4 * kPagedLimit));
        // ftruncate fails on a negative size, and here both sides are expected to succeed.
        if (size < 0) size = 0;
        ASSERT_EQ(ftruncate(fd, size), 0);
        ASSERT_EQ(fw->Truncate(h, size), 0) << what;
        break;
      }
    }
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(fw->Close(handle[i]), 0);
    // Marks the handle as closed for the Closer, which still closes the two descriptors.
    handle[i] = -1;
  }
  EXPECT_EQ(ReadFile(ours), ReadFile(theirs)) << "seed " << seed;
}

TEST_F(FileSdk, RandomOperationsMatchPlainPosix) {
  for (uint32_t seed = 1; seed <= 24; ++seed) {
    RunAgainstReference(fw_, dir_, seed, 1500);
    // An assertion that fails in the helper returns only from the helper, so without this check
    // the remaining seeds would run on.
    if (HasFatalFailure()) return;
  }
}

// ---- what a scan costs ----

TEST_F(FileSdk, SmallHeaderReadsCostFewSystemCalls) {
  std::string path = dir_.File("costs.bin");
  std::vector<uint8_t> content = Pattern(300000, 8);
  WriteFile(path, content);
  ZazavozTestResetCounters();
  int32_t h = fw_->Open(path.c_str(), kOpenReadOnly, 0);
  ASSERT_GE(h, 0);
  std::mt19937 rng(8);
  uint8_t buffer[112];
  for (int i = 0; i < 200; ++i) {
    int32_t at = int32_t(rng() % 4000);
    // At most 20 + 92 = 112 bytes, the size of the buffer.
    int32_t n = 20 + int32_t(rng() % 93);
    ASSERT_EQ(fw_->Seek(h, at, kSeekStart), at);
    ASSERT_EQ(fw_->Read(h, buffer, n), n);
    ASSERT_EQ(0, std::memcmp(buffer, content.data() + at, size_t(n)));
    ASSERT_EQ(fw_->Tell(h), at + n);
  }
  // The length is known from the open, so asking for it must not add to the system calls counted
  // below.
  EXPECT_EQ(fw_->Length(h), 300000);
  ZazavozCounters c = Counters();
  EXPECT_EQ(c.openCalls, 1u);
  EXPECT_EQ(c.seekCalls, 200u);
  EXPECT_EQ(c.readCalls, 200u);
  EXPECT_EQ(c.tellCalls, 200u);
  EXPECT_EQ(c.lengthCalls, 1u);
  EXPECT_EQ(c.systemCalls, 2u) << "one fstat at open and one page load";

  // A read larger than 64 KiB goes straight to the file and leaves the pages
  // as they were.
  std::vector<uint8_t> big(kPagedLimit * 2);
  ASSERT_EQ(fw_->Seek(h, 100000, kSeekStart), 100000);
  ASSERT_EQ(fw_->Read(h, big.data(), int32_t(big.size())), int32_t(big.size()));
  // Only the large read may add a call, bringing the total to 3. This small one is answered from
  // the page loaded earlier.
  ASSERT_EQ(fw_->Seek(h, 10, kSeekStart), 10);
  ASSERT_EQ(fw_->Read(h, buffer, 50), 50);
  EXPECT_EQ(Counters().systemCalls, 3u);

  // A write through another handle makes this one take the length and its
  // page again, once; the writer itself needs neither.
  int32_t w = fw_->Open(path.c_str(), kOpenReadWrite, 0);
  ASSERT_GE(w, 0);
  ASSERT_EQ(fw_->Seek(w, 12, kSeekStart), 12);
  ASSERT_EQ(fw_->Write(w, "PE", 2), 2);
  EXPECT_EQ(fw_->Length(w), 300000);
  // Taken after the writer's own open and write, so the difference measures only what the reading
  // handle pays.
  uint32_t before = Counters().systemCalls;
  ASSERT_EQ(fw_->Seek(h, 10, kSeekStart), 10);
  ASSERT_EQ(fw_->Read(h, buffer, 4), 4);
  // The read starts at 10 and the write was at 12, so the new bytes are the third and fourth.
  EXPECT_EQ(buffer[2], 'P');
  EXPECT_EQ(buffer[3], 'E');
  // The second read must cost nothing: the change has already been noticed and the page is fresh
  // again.
  ASSERT_EQ(fw_->Read(h, buffer, 4), 4);
  EXPECT_EQ(Counters().systemCalls - before, 2u) << "one fstat, one page load";
  EXPECT_EQ(Counters().writeCalls, 1u);
  EXPECT_EQ(fw_->Close(w), 0);
  EXPECT_EQ(fw_->Close(h), 0);
}

// ---- path operations ----

TEST_F(FileSdk, ExistsDeleteAndPermissions) {
  std::string path = dir_.File("victim.exe");
  WriteFile(path, Pattern(10, 9));
  EXPECT_EQ(fw_->Exists(Windows(path).c_str(), 0), 0);
  EXPECT_EQ(fw_->Exists(dir_.File("none").c_str(), 0), -1);
  EXPECT_EQ(fw_->Exists(nullptr, 0), -1);

  // A read-only file cannot be deleted until its permissions are reset.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(fw_->Delete(Windows(path).c_str()), 0);
  EXPECT_EQ(fw_->Exists(path.c_str(), 0), 0);
  // The argument is used as the POSIX mode: 0x180 is octal 0600, which the stat below confirms.
  EXPECT_EQ(fw_->SetPermissions(Windows(path).c_str(), 0x180), 1);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(fw_->Delete(Windows(path).c_str()), 1);
  EXPECT_EQ(fw_->Exists(path.c_str(), 0), -1);

  EXPECT_EQ(fw_->Delete(path.c_str()), 0);  // already gone
  EXPECT_EQ(fw_->Delete(dir_.File("").c_str()), 0);  // a directory
  EXPECT_EQ(fw_->Delete(nullptr), 0);
  EXPECT_EQ(fw_->SetPermissions(path.c_str(), 0x180), 0);
  EXPECT_EQ(fw_->SetPermissions(nullptr, 0x180), 0);
}

// ---- threads ----

// Readers on their own handles while other threads open and close enough
// handles to make the table grow: no reader may see another's bytes.
TEST_F(FileSdk, ConcurrentHandles) {
  constexpr int kFiles = 4;
  std::vector<std::string> paths;
  const char* names[kFiles] = {"t0", "t1", "t2", "t3"};
  for (int i = 0; i < kFiles; ++i) {
    paths.push_back(dir_.File(names[i]));
    // Every file has its own seed and size, from 65536 to 68536 bytes, so bytes from another file
    // would not match.
    WriteFile(paths.back(), Pattern(size_t(kPagedLimit + 1000 * i), 100 + uint32_t(i)));
  }
  // Worker threads count failures instead of asserting, because an ASSERT inside a lambda would
  // leave only that lambda. The test thread checks the total at the end.
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kFiles; ++t) {
    // The index is captured by value because the loop changes it while the thread runs. The rest
    // is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      std::vector<uint8_t> content = Pattern(size_t(kPagedLimit + 1000 * t), 100 + uint32_t(t));
      std::mt19937 rng{uint32_t(t)};
      for (int round = 0; round < 30; ++round) {
        int32_t h = fw_->Open(paths[size_t(t)].c_str(), kOpenReadOnly, 0);
        if (h < 0) {
          ++failures;
          continue;
        }
        for (int i = 0; i < 50; ++i) {
          uint8_t buffer[112];
          int32_t at = int32_t(rng() % content.size());
          // Near the end less than a full buffer is left: 10 bytes before the end, a request for
          // 112 must return 10.
          int32_t want = std::min<int32_t>(112, int32_t(content.size()) - at);
          if (fw_->Seek(h, at, kSeekStart) != at || fw_->Read(h, buffer, 112) != want ||
              std::memcmp(buffer, content.data() + at, size_t(want)) != 0)
            ++failures;
        }
        if (fw_->Close(h) != 0) ++failures;
      }
    });
  }
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 3; ++round) {
        // Handles are held until all 300 are open. With two such threads up to 600 can be open at
        // once beside those of the readers.
        std::vector<int32_t> held;
        for (int i = 0; i < 300; ++i) {
          int32_t h = fw_->Open(paths[0].c_str(), kOpenReadOnly, 0);
          if (h < 0) ++failures;
          else held.push_back(h);
        }
        for (int32_t h : held)
          if (fw_->Close(h) != 0) ++failures;
      }
    });
  }
  // Joining comes first so that the total is final, and because a thread object destroyed while
  // still joinable ends the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
