// HeurClean as an engine calls it, through the loaded module: which requests
// are handled, the result codes, the deletion of 10112 with its second
// attempt, and the handle closed whatever happens.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/zazavoz/zazavoz_test.h"
#include "tests/support/started_module.h"
#include "tests/support/pe_builder.h"

namespace vxtest {
namespace {

// The value differs from each code these tests expect back (-1, 1800, 1998, 1999, 2000), so
// finding it afterwards shows that the call wrote nothing.
constexpr int32_t kUntouched = 0x5A5A;  // what the caller left in the result code

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Each test runs on a fresh fixture, so the handle count is taken before the test body and
// compared after it, including when an ASSERT ends the body early.
class HeurCleanDispatch : public StartedModuleTest {
 protected:
  void TearDown() override {
    // A test that stops early may leave refusals pending; clearing them here keeps them from
    // failing a deletion in the next test.
    ZazavozTestRefuseDeletes(0);
    EXPECT_EQ(ZazavozTestOpenHandles(), handlesBefore_) << "a handle was left open";
  }
  int32_t Clean(const char* path, uint32_t id, uint32_t action, int32_t* code) {
    return module_->heurClean(path, 0, 0, 0, id, 0, action, code, 0);
  }
  // The check is against this starting count and not against zero, so handles already open before
  // the test do not matter.
  int32_t handlesBefore_ = ZazavozTestOpenHandles();
};

// Requests that leave the file where it is: a clean PE file, or a text file
// that is no PE file at all.
TEST_F(HeurCleanDispatch, RequestsThatCleanNothing) {
  const Bytes pe = PeBuilder().Build();
  const Bytes text = ToBytes("not a PE file, only words\n");
  // With nothing cleaned, the action picks the code for 7422 and 7463: 1998 for 147 and 173, 2000
  // for 175, with a return of 1. The unknown id differs only for 147 and 173, where it returns 0
  // with -1.
  struct Case {
    const char* what;
    const Bytes* file;
    uint32_t id;
    uint32_t action;
    int32_t ret;
    int32_t code;
  } cases[] = {
      {"action 100 is not handled", &pe, 7422, 100, 0, kUntouched},
      {"action 0 is not handled", &pe, 10112, 0, 0, kUntouched},
      {"action 174 is not handled", &pe, 7463, 174, 0, kUntouched},
      {"7463 has no cleaning, 175", &pe, 7463, 175, 1, 2000},
      {"7463 has no cleaning, 147", &pe, 7463, 147, 1, 1998},
      {"7463 has no cleaning, 173", &pe, 7463, 173, 1, 1998},
      {"7422 on a non-PE file, 147", &text, 7422, 147, 1, 1998},
      {"7422 on a non-PE file, 173", &text, 7422, 173, 1, 1998},
      {"7422 on a non-PE file, 175", &text, 7422, 175, 1, 2000},
      {"7422 on a clean PE file, 147", &pe, 7422, 147, 1, 1998},
      {"unknown id 5093, 147", &pe, 5093, 147, 0, -1},
      {"unknown id 5093, 173", &pe, 5093, 173, 0, -1},
      {"unknown id 5093, 175", &pe, 5093, 175, 1, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFile file(*c.file);
    int32_t code = kUntouched;
    ZazavozTestResetCounters();
    EXPECT_EQ(Clean(file.path().c_str(), c.id, c.action, &code), c.ret);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(file.Contents(), *c.file);
    ZazavozCounters counted;
    ZazavozTestCounters(&counted);
    // The expected code also tells whether the file was opened. Action 100 leaves 0x5A5A, so no
    // open is expected; id 5093 with 147 gives -1, so one open and one close are.
    EXPECT_EQ(counted.openCalls, c.code == kUntouched ? 0u : 1u);
    EXPECT_EQ(counted.closeCalls, counted.openCalls);
    EXPECT_EQ(counted.deleteCalls, 0u);
  }
}

TEST_F(HeurCleanDispatch, APathThatCannotBeOpenedGives1800) {
  const std::string missing = "/nonexistent-dir/voridev-clean-missing.exe";
  const std::string directory = ::testing::TempDir();
  // One path does not exist and the other exists but is a directory; both must fail in the same
  // way.
  for (const std::string& path : {missing, directory}) {
    // The failed open decides the answer before the id does: 5093 gives 1800 here, though it gives
    // -1 for 147 on a file that opens.
    for (uint32_t id : {7422u, 7463u, 10112u, 5093u}) {
      SCOPED_TRACE(path + " id " + std::to_string(id));
      int32_t code = kUntouched;
      EXPECT_EQ(Clean(path.c_str(), id, 147, &code), 0);
      EXPECT_EQ(code, 1800);
    }
  }
  // Id 10112 deletes its target, so the directory must be shown to have survived.
  EXPECT_TRUE(Exists(directory));
}

TEST_F(HeurCleanDispatch, Id10112DeletesTheFile) {
  struct Case {
    const char* what;
    uint32_t action;
    mode_t mode;
    uint32_t deletes;      // delete calls the request makes
    uint32_t permissions;  // set-permissions calls
  } cases[] = {
      {"writable, 147", 147, 0644, 1, 0},
      {"writable, 173", 173, 0600, 1, 0},
      {"writable, 175", 175, 0644, 1, 0},
      // No owner write permission: the first delete fails, the attributes and
      // permissions are reset and the second succeeds.
      {"read-only, 147", 147, 0444, 2, 1},
      {"read-only, 175", 175, 0400, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = std::make_unique<TempFile>(PeBuilder().Build());
    const std::string path = file->path();
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    int32_t code = kUntouched;
    ZazavozTestResetCounters();
    EXPECT_EQ(Clean(path.c_str(), 10112, c.action, &code), 1);
    EXPECT_EQ(code, 1999);
    EXPECT_FALSE(Exists(path));
    ZazavozCounters counted;
    ZazavozTestCounters(&counted);
    EXPECT_EQ(counted.deleteCalls, c.deletes);
    EXPECT_EQ(counted.permissionsCalls, c.permissions);
    // The handle is closed once even when the deletion takes two attempts.
    EXPECT_EQ(counted.closeCalls, 1u);
  }
}

TEST_F(HeurCleanDispatch, ADeletionThatCannotBeCompletedGivesMinusOne) {
  const Bytes bytes = PeBuilder().Build();
  for (uint32_t action : {147u, 175u}) {
    SCOPED_TRACE(action);
    TempFile file(bytes);
    ASSERT_EQ(chmod(file.path().c_str(), 0444), 0);
    // Set again for each action, since the two attempts of one request use up both refusals.
    ZazavozTestRefuseDeletes(2);  // both attempts
    ZazavozTestResetCounters();
    int32_t code = kUntouched;
    EXPECT_EQ(Clean(file.path().c_str(), 10112, action, &code), 0);
    // Both actions give -1 here, so 175 does not turn a failed deletion into the 2000 it gives
    // when nothing is cleaned.
    EXPECT_EQ(code, -1);
    EXPECT_EQ(file.Contents(), bytes);
    ZazavozCounters counted;
    ZazavozTestCounters(&counted);
    EXPECT_EQ(counted.deleteCalls, 2u);
    EXPECT_EQ(counted.permissionsCalls, 1u);
    struct stat st;
    ASSERT_EQ(stat(file.path().c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions. A failed deletion keeps the
    // contents but not the mode, which goes from 0444 to 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the second attempt reset the permissions";
  }
}

TEST_F(HeurCleanDispatch, NullPathOrResultPointerTouchesNothing) {
  const Bytes bytes = PeBuilder().Build();
  TempFile file(bytes);
  int32_t code = kUntouched;
  // Reset once before the loop, so the totals below cover all four calls.
  ZazavozTestResetCounters();
  for (uint32_t id : {7422u, 10112u}) {
    EXPECT_EQ(Clean(nullptr, id, 147, &code), 0);
    EXPECT_EQ(Clean(file.path().c_str(), id, 147, nullptr), 0);
  }
  // Only the calls with a null path receive this pointer, so they must return without writing a
  // code, unlike a path that fails to open, which gives 1800.
  EXPECT_EQ(code, kUntouched);
  EXPECT_EQ(file.Contents(), bytes);
  ZazavozCounters counted;
  ZazavozTestCounters(&counted);
  EXPECT_EQ(counted.openCalls + counted.deleteCalls + counted.existsCalls, 0u);
}

}  // namespace
}  // namespace vxtest
