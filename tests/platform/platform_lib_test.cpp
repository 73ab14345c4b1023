// PlatformLib and NativeRuntime stand-ins: path conventions, module
// directory and loading, the log writer, counted memory, service tables and
// their test controls.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/file_wrap.h"
#include "frame/platform.h"
#include "platform/zezavivo/host_path.h"
#include "platform/zezavivo/zezavivo_test.h"

namespace {

// An unset variable reads as an empty string, because building a std::string from a null pointer
// is undefined. Callers therefore cannot tell an unset variable from an empty one.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// With a null second argument realpath allocates its result with malloc, so it has to go back
// through free. A path that cannot be resolved gives an empty string. Symbolic links are followed,
// which is how /proc/self/exe turns into the test program's real path.
std::string RealDirectory(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  std::string out = resolved ? resolved : "";
  std::free(resolved);
  return out;
}

// A file that cannot be opened reads as an empty string, the same as an empty file. Binary mode
// keeps the bytes as they are, so line ends can be compared exactly.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces the whole content. The stream is a temporary, so the file is flushed and closed before
// the caller's next statement.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A directory for one test's scope, removed with all its content at the end.
class TempDir {
 public:
  TempDir() {
    // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable array and
    // not a pointer to a literal. On failure path_ stays empty, which the log test asserts against
    // and the destructor checks.
    char pattern[] = "/tmp/vx_platform_XXXXXX";
    path_ = mkdtemp(pattern) ? pattern : "";
  }
  ~TempDir() {
    // The removal is recursive because tests leave nested directories, a link and a FIFO behind.
    // An empty path means that nothing was created, so there is nothing to remove.
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The test controls and counters belong to the process, not to a test. Resetting on both sides
// keeps an armed failure from reaching the next test, even when an ASSERT leaves the body early,
// since TearDown still runs then.
class PlatformLib : public ::testing::Test {
 protected:
  void SetUp() override { ZvTestReset(); }
  void TearDown() override { ZvTestReset(); }
};

// ---- path conventions ----

TEST(HostPath, ModuleNames) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/opt/m\\zazavoz.dll", "/opt/m/libzazavoz.so"},
      {"\\opt\\m\\zivirara.DLL", "/opt/m/libzivirara.so"},
      {"/opt/m/voridev1.Dll", "/opt/m/libvoridev1.so"},
      {"zazavoz.dll", "libzazavoz.so"},
      {"/opt/m/libx.so", "/opt/m/libx.so"},   // already a host name
      {"/opt/m\\.dll", "/opt/m/.dll"},        // no name before the suffix
      {"/opt/my.dll.d\\file", "/opt/my.dll.d/file"},  // only the last component
      {"/opt/m\\a.dllx", "/opt/m/a.dllx"},
      {"", ""},
  };
  // Separators are turned first, then the last component alone is judged: if it ends in .dll, in
  // either letter case, with a name before it, it gains "lib" and its suffix becomes .so. So
  // "\opt\m\zivirara.DLL" becomes "/opt/m/libzivirara.so", while "a.dllx" only has its separator
  // changed.
  for (const Case& c : cases) EXPECT_EQ(hostpath::MapModulePath(c.in), c.out) << c.in;
}

TEST(HostPath, LogPaths) {
  struct Case {
    const char* in;
    // Matters only for a path that starts with a letter and a colon; other paths never take it in.
    const char* logDir;
    const char* out;
  } cases[] = {
      {"c:\\kvdebug.log", "/var/log/vx", "/var/log/vx/kvdebug.log"},
      {"X:\\a\\b.log", "/tmp", "/tmp/a/b.log"},
      {"X:\\a\\b.log", "/tmp/", "/tmp/a/b.log"},
      {"d:/a/b.log", "/l", "/l/a/b.log"},
      {"C:kv.log", "/l", "/l/kv.log"},
      {"/abs\\x.log", "/l", "/abs/x.log"},  // not a drive path: separators only
      {"1:\\x.log", "/l", "1:/x.log"},
      {"c:\\x.log", "/", "/x.log"},
  };
  // The drive, and a separator after it if there is one, is dropped and the rest is joined to the
  // directory with exactly one slash. "X:\a\b.log" gives "/tmp/a/b.log" for both "/tmp" and
  // "/tmp/". A digit before the colon is no drive.
  for (const Case& c : cases) EXPECT_EQ(hostpath::MapLogPath(c.in, c.logDir), c.out) << c.in;
}

// ---- module directory ----

TEST_F(PlatformLib, ModuleDirectoryIsTheCallersWithATrailingBackslash) {
  char buffer[1024];
  ASSERT_EQ(ZvModuleDirectory("voridev1.dll", buffer, sizeof buffer) != 0, true);
  std::string program = RealDirectory("/proc/self/exe");
  // Only the separator added at the end is a backslash; the slashes inside the host path stay. A
  // program at /b/t/run would give "/b/t\" here, although the name passed in is that of another
  // module.
  EXPECT_EQ(buffer, program.substr(0, program.rfind('/')) + "\\");

  // From a shared library elsewhere: that library's own directory.
  void* probe = dlopen(VX_PROBE_DIR "/libvx_platform_probe.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(probe, nullptr) << dlerror();
  // The cast hides any mismatch from the compiler, so this signature must be kept in step by hand
  // with ProbeModuleDirectory in probe_module.cpp. That function is extern "C", which is why its
  // plain name can be looked up.
  auto ask = reinterpret_cast<int32_t (*)(char*, uint32_t)>(dlsym(probe, "ProbeModuleDirectory"));
  ASSERT_NE(ask, nullptr);
  ASSERT_NE(ask(buffer, sizeof buffer), 0);
  EXPECT_EQ(buffer, RealDirectory(VX_PROBE_DIR) + "\\");
  // ask points into the library, so the library may be closed only after the last call through it.
  dlclose(probe);
}

TEST_F(PlatformLib, ModuleDirectoryFailsWhenItDoesNotFit) {
  char buffer[1024];
  ASSERT_NE(ZvModuleDirectory("voridev1.dll", buffer, sizeof buffer), 0);
  // The capacity has to cover the text and its terminating zero; a buffer of exactly this size is
  // accepted.
  uint32_t needed = uint32_t(std::strlen(buffer)) + 1;
  std::vector<char> exact(needed, 'x');
  EXPECT_NE(ZvModuleDirectory("voridev1.dll", exact.data(), needed), 0);
  EXPECT_STREQ(exact.data(), buffer);

  // The buffer is larger than the capacity passed below, so a write past that capacity would still
  // land in memory the test owns.
  std::vector<char> shortBuffer(needed + 8, 'x');
  EXPECT_EQ(ZvModuleDirectory("voridev1.dll", shortBuffer.data(), needed - 1), 0);
  EXPECT_EQ(shortBuffer[0], 'x');  // nothing written
  // This is the last byte within the claimed capacity. For a needed size of 6 the capacity passed
  // is 5, and bytes 0 and 4 are looked at.
  EXPECT_EQ(shortBuffer[needed - 2], 'x');
  EXPECT_EQ(ZvModuleDirectory("voridev1.dll", nullptr, 1024), 0);
  EXPECT_EQ(ZvModuleDirectory("voridev1.dll", buffer, 0), 0);
}

TEST_F(PlatformLib, ModuleDirectoryControls) {
  char buffer[64];
  ZvTestOverrideModuleDirectory("C:\\engine");  // as given, no backslash added
  ASSERT_NE(ZvModuleDirectory("voridev1.dll", buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "C:\\engine");
  // The override has nine characters, so with its zero it needs ten bytes. An overridden directory
  // goes through the same size check as a real one.
  EXPECT_EQ(ZvModuleDirectory("voridev1.dll", buffer, 9), 0);  // too long for 9
  // The override is still set at this point, so the forced failure has to win over it.
  ZvTestFailModuleDirectory(1);
  EXPECT_EQ(ZvModuleDirectory("voridev1.dll", buffer, sizeof buffer), 0);
  ZvTestReset();
  // After the reset the real directory comes back, which may be longer than the 64 bytes that were
  // enough for the override.
  char full[1024];
  ASSERT_NE(ZvModuleDirectory("voridev1.dll", full, sizeof full), 0);
  EXPECT_NE(std::string(full), "C:\\engine");
}

// ---- modules ----

TEST_F(PlatformLib, LoadsAModuleByItsWindowsName) {
  ASSERT_FALSE(Env("VX_MODULE_DIR").empty()) << "run through ctest: VX_MODULE_DIR is not set";
  std::string path = Env("VX_MODULE_DIR") + "\\zazavoz.dll";
  // The count covers the whole process, so the test compares with a starting value instead of
  // assuming zero.
  int32_t before = ZvTestLoadedModules();
  void* module = ZvLoadModule(path.c_str());
  ASSERT_NE(module, nullptr) << path;
  EXPECT_EQ(ZvTestLoadedModules(), before + 1);
  auto create = reinterpret_cast<CreateFileWrapObjectFn>(ZvModuleEntry(module, "CreateFileWrapObject"));
  auto destroy = reinterpret_cast<DeleteFileWrapObjectFn>(ZvModuleEntry(module, "DeleteFileWrapObject"));
  ASSERT_NE(create, nullptr);
  ASSERT_NE(destroy, nullptr);
  FileWrapObject* object = nullptr;
  ASSERT_NE(create(&object), 0);
  ASSERT_NE(object, nullptr);
  // For the library file just loaded the expected answer is 0, unlike create, where a nonzero
  // result means success.
  EXPECT_EQ(object->Exists((Env("VX_MODULE_DIR") + "\\libzazavoz.so").c_str(), 0), 0);
  // The object's code lies in the module, so the object must be destroyed before the module is
  // unloaded.
  destroy(object);
  EXPECT_EQ(ZvModuleEntry(module, "NoSuchEntry"), nullptr);
  EXPECT_EQ(ZvUnloadModule(module), 1);
  EXPECT_EQ(ZvTestLoadedModules(), before);
}

TEST_F(PlatformLib, ModuleLoadFailures) {
  std::string dir = Env("VX_MODULE_DIR");
  ASSERT_FALSE(dir.empty()) << "run through ctest: VX_MODULE_DIR is not set";
  int32_t before = ZvTestLoadedModules();
  EXPECT_EQ(ZvLoadModule((dir + "\\nosuchmodule.dll").c_str()), nullptr);
  EXPECT_EQ(ZvLoadModule(nullptr), nullptr);

  // The control takes the bare module name, while the loads below pass a full path. A load refused
  // this way must not raise the count of loaded modules.
  ZvTestFailModuleLoad("zazavoz.dll");
  EXPECT_EQ(ZvLoadModule((dir + "\\zazavoz.dll").c_str()), nullptr);
  EXPECT_EQ(ZvLoadModule((dir + "/ZAZAVOZ.DLL").c_str()), nullptr);
  EXPECT_EQ(ZvTestLoadedModules(), before);
  // Null disarms the control; otherwise the load further down would fail as well.
  ZvTestFailModuleLoad(nullptr);

  ZvTestHideEntry("DeleteFileWrapObject");
  void* module = ZvLoadModule((dir + "\\zazavoz.dll").c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_EQ(ZvModuleEntry(module, "DeleteFileWrapObject"), nullptr);
  EXPECT_NE(ZvModuleEntry(module, "CreateFileWrapObject"), nullptr);
  // The same module handle yields the entry again after the reset, so hiding acts at each lookup
  // and not at load time. The reset must also leave the count of loaded modules alone, because the
  // unload below is expected to bring it back to its starting value.
  ZvTestReset();
  EXPECT_NE(ZvModuleEntry(module, "DeleteFileWrapObject"), nullptr);
  EXPECT_EQ(ZvModuleEntry(module, nullptr), nullptr);
  EXPECT_EQ(ZvModuleEntry(nullptr, "CreateFileWrapObject"), nullptr);
  EXPECT_EQ(ZvUnloadModule(module), 1);
  EXPECT_EQ(ZvUnloadModule(nullptr), 0);
  EXPECT_EQ(ZvTestLoadedModules(), before);
}

// ---- log ----

TEST_F(PlatformLib, LogLinesGoUnderTheLogDirectory) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string saved = Env("VX_LOG_DIR");
  // The variable changes several times within this test, so the log writer has to look it up for
  // each line and may not keep an earlier value.
  setenv("VX_LOG_DIR", dir.path().c_str(), 1);
  EXPECT_EQ(ZvAppendLogLine("c:\\kvdebug.log", "voridev1.dll: Unable to load zazavoz.dll."), 1);
  EXPECT_EQ(ZvAppendLogLine("c:\\kvdebug.log", "second"), 1);
  EXPECT_EQ(ReadText(dir.path() + "/kvdebug.log"),
            "voridev1.dll: Unable to load zazavoz.dll.\nsecond\n");
  EXPECT_EQ(ZvAppendLogLine("X:\\a\\b\\c.log", ""), 1);  // missing directories are made
  EXPECT_EQ(ReadText(dir.path() + "/a/b/c.log"), "\n");
  EXPECT_EQ(ZvAppendLogLine(nullptr, "x"), 0);
  EXPECT_EQ(ZvAppendLogLine("c:\\kvdebug.log", nullptr), 0);

  // A new log is its owner's alone; a link or a FIFO at its name is refused.
  struct stat st;
  ASSERT_EQ(stat((dir.path() + "/kvdebug.log").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string target = dir.path() + "/target";
  WriteText(target, "kept");
  ASSERT_EQ(symlink(target.c_str(), (dir.path() + "/link.log").c_str()), 0);
  EXPECT_EQ(ZvAppendLogLine("c:\\link.log", "planted"), 0);
  // The return value alone would not show a write that went through the link, so the target's
  // content is compared too.
  EXPECT_EQ(ReadText(target), "kept");
  // Opening a FIFO for writing normally waits for a reader. A writer that did not guard against
  // this would hang the test instead of failing it.
  ASSERT_EQ(mkfifo((dir.path() + "/fifo.log").c_str(), 0600), 0);
  EXPECT_EQ(ZvAppendLogLine("c:\\fifo.log", "stalls?"), 0);

  // Without VX_LOG_DIR the log lies in the user's state folder.
  unsetenv("VX_LOG_DIR");
  // Both are saved before the loop, which overwrites or unsets them for each case.
  std::string savedState = Env("XDG_STATE_HOME"), savedHome = Env("HOME");
  struct Case {
    // Of an absolute value only the leading slash counts, as the loop puts a folder inside the
    // temporary directory in its place. Another value is set as it stands, and null unsets the
    // variable.
    const char* state;
    const char* home;
    std::string expected;  // empty: no log
  } cases[] = {
      {"/S", "/H", "/state/heurscan/kvdebug.log"},
      {nullptr, "/H", "/home/.local/state/heurscan/kvdebug.log"},
      {"relative", "/H", "/home/.local/state/heurscan/kvdebug.log"},
      {nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    std::string state = dir.path() + "/state", home = dir.path() + "/home";
    if (c.state && *c.state == '/') setenv("XDG_STATE_HOME", state.c_str(), 1);
    else if (c.state) setenv("XDG_STATE_HOME", c.state, 1);
    else unsetenv("XDG_STATE_HOME");
    if (c.home) setenv("HOME", home.c_str(), 1);
    else unsetenv("HOME");
    // A relative XDG_STATE_HOME is passed over in favour of HOME. With neither usable the call
    // must report 0.
    EXPECT_EQ(ZvAppendLogLine("c:\\kvdebug.log", "here"), c.expected.empty() ? 0 : 1);
    if (!c.expected.empty()) {
      EXPECT_EQ(ReadText(dir.path() + c.expected), "here\n") << c.expected;
      // Two cases share the file under home. Without this removal the second of them would read
      // "here" twice.
      unlink((dir.path() + c.expected).c_str());
    }
  }
  if (!savedState.empty()) setenv("XDG_STATE_HOME", savedState.c_str(), 1);
  else unsetenv("XDG_STATE_HOME");
  // The last case left HOME unset and VX_LOG_DIR was unset before the loop, so neither needs an
  // else branch.
  if (!savedHome.empty()) setenv("HOME", savedHome.c_str(), 1);
  if (!saved.empty()) setenv("VX_LOG_DIR", saved.c_str(), 1);
}

// ---- memory ----

TEST_F(PlatformLib, AllocationsAreCounted) {
  int32_t live = ZvTestLiveAllocations();
  void* a = ZvAllocate(100, 0, 0, 0, 0);
  void* b = ZvAllocateZeroed(10, 10, 0, 0, 0, 0);
  void* empty = ZvAllocate(0, 0, 0, 0, 0);  // a block of its own, not a failure
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(ZvTestLiveAllocations(), live + 3);
  // This total counts from the last reset, hence the plain 3; the live count is compared with its
  // value at the start of the test.
  EXPECT_EQ(ZvTestAllocationCount(), 3);
  ZvFree(a);
  ZvFree(b);
  ZvFree(empty);
  // Freeing null must not lower the live count, which the next line would show.
  ZvFree(nullptr);
  EXPECT_EQ(ZvTestLiveAllocations(), live);
  ZvTestReset();
  EXPECT_EQ(ZvTestAllocationCount(), 0);
}

TEST_F(PlatformLib, ZeroedAllocationIsZeroAndRefusesOverflow) {
  std::vector<void*> scratch;
  // Dirty the heap first, so that a non-zeroed block would likely show it.
  for (int i = 0; i < 8; ++i) {
    void* p = ZvAllocate(4096, 0, 0, 0, 0);
    std::memset(p, 0xA5, 4096);
    ZvFree(p);
  }
  // 1024 times 4 is 4096 bytes, the size of the blocks just dirtied and freed, so the heap may
  // well hand one of them out again.
  auto* block = static_cast<uint8_t*>(ZvAllocateZeroed(1024, 4, 0, 0, 0, 0));
  ASSERT_NE(block, nullptr);
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  ZvFree(block);

  int32_t live = ZvTestLiveAllocations();
  struct Case {
    uint32_t count, size;
  } overflows[] = {{0x10000, 0x10000}, {UINT32_MAX, 2}, {2, UINT32_MAX}, {0x40000001, 4}};
  // Each product exceeds 32 bits. 0x40000001 times 4 wraps to 4, so an unchecked multiplication
  // would return a 4-byte block for more than a billion elements.
  for (const Case& c : overflows)
    EXPECT_EQ(ZvAllocateZeroed(c.count, c.size, 0, 0, 0, 0), nullptr) << c.count << "x" << c.size;
  EXPECT_EQ(ZvTestLiveAllocations(), live);
}

TEST_F(PlatformLib, TheNthAllocationFailsOnce) {
  for (int32_t nth : {1, 2, 5}) {
    // The control fires once. With nth 2 the second call, a zeroed one, returns null and calls 3
    // to 7 succeed.
    ZvTestFailAllocation(nth);
    std::vector<void*> blocks;
    for (int32_t i = 1; i <= 7; ++i) {
      // Alternate the two allocators: the countdown is shared.
      void* p = i % 2 ? ZvAllocate(16, 0, 0, 0, 0) : ZvAllocateZeroed(4, 4, 0, 0, 0, 0);
      EXPECT_EQ(p == nullptr, i == nth) << "nth " << nth << " call " << i;
      blocks.push_back(p);
    }
    // The failed call's null is in the list too, and ZvFree ignores it.
    for (void* p : blocks) ZvFree(p);
  }
  ZvTestFailAllocation(3);
  ZvTestFailAllocation(0);  // turned off again
  for (int i = 0; i < 5; ++i) {
    void* p = ZvAllocate(8, 0, 0, 0, 0);
    EXPECT_NE(p, nullptr);
    ZvFree(p);
  }
}

// ---- service tables ----

struct ServiceTable {
  // The number by which the test controls address this table.
  int which;
  int32_t (*obtain)(void**, uint32_t*, uint32_t);
  void (*release)(void*);
  // In bytes. With 8-byte pointers, 788 bytes make 98 whole slots, as the division in the loop
  // rounds down.
  uint32_t size;
};
const ServiceTable kTables[] = {{0, ZvObtainServiceTableA, ZvReleaseServiceTableA, 788},
                                {1, ZvObtainServiceTableB, ZvReleaseServiceTableB, 252},
                                {2, ZvObtainServiceTableC, ZvReleaseServiceTableC, 208}};

TEST_F(PlatformLib, ServiceTablesHoldCallableSlots) {
  FileWrapObject object{};
  for (const ServiceTable& t : kTables) {
    int32_t live = ZvTestLiveServiceTables();
    void* table = nullptr;
    // Passed in as the size wanted and overwritten with the size supplied, so it needs a fresh
    // value before each call.
    uint32_t size = t.size;
    ASSERT_NE(t.obtain(&table, &size, 1), 0);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(size, t.size);
    EXPECT_EQ(ZvTestLiveServiceTables(), live + 1);
    void** slots = static_cast<void**>(table);
    for (uint32_t i = 0; i < t.size / sizeof(void*); ++i) {
      ASSERT_NE(slots[i], nullptr) << "table " << t.which << " slot " << i;
      // These two slots change the count of initialisations, and the first takes arguments, so
      // they are tested on their own below.
      if (t.which == 0 && (i == kServiceInitialiseSlot || i == kServiceShutdownSlot)) continue;
      reinterpret_cast<int32_t (*)()>(slots[i])();
    }
    if (t.which == 0) {
      int32_t initialised = ZvTestServiceInitialised();
      auto init = reinterpret_cast<ServiceInitialiseFn>(slots[kServiceInitialiseSlot]);
      auto shutdown = reinterpret_cast<ServiceShutdownFn>(slots[kServiceShutdownSlot]);
      EXPECT_EQ(init(nullptr, 0), 0);
      EXPECT_EQ(ZvTestServiceInitialised(), initialised);
      EXPECT_EQ(init(&object, 0), 1);
      EXPECT_EQ(ZvTestServiceInitialised(), initialised + 1);
      // A forced failure must leave the count alone too: the single shutdown below has to bring it
      // back to its starting value.
      ZvTestFailServiceInitialise(1);
      EXPECT_EQ(init(&object, 0), 0);
      ZvTestFailServiceInitialise(0);
      EXPECT_EQ(shutdown(), 1);
      EXPECT_EQ(ZvTestServiceInitialised(), initialised);
    }
    t.release(table);
    EXPECT_EQ(ZvTestLiveServiceTables(), live);
  }
  ZvReleaseServiceTableA(nullptr);
}

TEST_F(PlatformLib, ServiceTableControls) {
  for (const ServiceTable& t : kTables) {
    int32_t live = ZvTestLiveServiceTables();
    // A smaller size than asked is written back; the table is still handed
    // out and must be given back.
    ZvTestSupplyServiceSize(t.which, int32_t(t.size - 1));
    void* table = nullptr;
    uint32_t size = t.size;
    ASSERT_NE(t.obtain(&table, &size, 1), 0);
    EXPECT_EQ(size, t.size - 1);
    ASSERT_NE(table, nullptr);
    t.release(table);

    // Mode 1 makes the call itself fail. Mode 2, used below, reports success but hands out a null
    // table, so a caller has to check both the result and the pointer.
    ZvTestFailServiceTable(t.which, 1);
    table = nullptr;
    size = t.size;
    EXPECT_EQ(t.obtain(&table, &size, 1), 0);
    EXPECT_EQ(table, nullptr);
    ZvTestFailServiceTable(t.which, 2);
    // A pointer that is not null shows that obtain really overwrites it and does not just leave it
    // alone.
    table = reinterpret_cast<void*>(1);
    EXPECT_NE(t.obtain(&table, &size, 1), 0);
    EXPECT_EQ(table, nullptr);
    EXPECT_EQ(ZvTestLiveServiceTables(), live);

    // Controls of one table leave the others alone.
    for (const ServiceTable& other : kTables) {
      if (other.which == t.which) continue;
      void* otherTable = nullptr;
      uint32_t otherSize = other.size;
      ASSERT_NE(other.obtain(&otherTable, &otherSize, 1), 0);
      EXPECT_EQ(otherSize, other.size);
      other.release(otherTable);
    }
    // The controls of this table are still armed while the other tables are tried, and must be
    // cleared before the next round.
    ZvTestReset();
  }
  // A tiny request still gives room for the initialise and shut-down slots.
  void* table = nullptr;
  uint32_t size = 0;
  ASSERT_NE(ZvObtainServiceTableA(&table, &size, 1), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_NE(static_cast<void**>(table)[kServiceShutdownSlot], nullptr);
  ZvReleaseServiceTableA(table);
  EXPECT_EQ(ZvObtainServiceTableA(nullptr, &size, 1), 0);
  EXPECT_EQ(ZvObtainServiceTableA(&table, nullptr, 1), 0);
}

// ---- path for deletion ----

TEST_F(PlatformLib, PathForDeletionIsACheckedCopy) {
  char buffer[16];
  EXPECT_NE(ZvPathForDeletion(buffer, sizeof buffer, "c:\\dir\\a.exe"), 0);
  EXPECT_STREQ(buffer, "c:\\dir\\a.exe");
  EXPECT_NE(ZvPathForDeletion(buffer, 13, "c:\\dir\\a.exe"), 0);  // 12 characters and the end
  // The earlier successful copies left text in the buffer, so it is refilled to make a write by
  // the refused call visible.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(ZvPathForDeletion(buffer, 12, "c:\\dir\\a.exe"), 0);
  EXPECT_EQ(buffer[0], 'x');
  EXPECT_EQ(ZvPathForDeletion(buffer, sizeof buffer, nullptr), 0);
  EXPECT_EQ(ZvPathForDeletion(nullptr, sizeof buffer, "a"), 0);
}

// ---- NativeRuntime ----

TEST(NativeRuntime, ConsolePrintFormats) {
  testing::internal::CaptureStderr();
  int32_t written = TzConsolePrint("\n%s: Unable to load %s.", "voridev1.dll", "zazavoz.dll");
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out, "\nvoridev1.dll: Unable to load zazavoz.dll.");
  // The result is the number of characters printed without a terminating zero, 42 for this text.
  EXPECT_EQ(written, int32_t(out.size()));
}

TEST(NativeRuntime, PlainFileAttributeMakesTheFileWritable) {
  TempDir dir;
  std::string path = dir.path() + "/ro.bin";
  std::ofstream(path) << "x";
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The path is rebuilt with backslashes only, so the call has to turn the separators itself to
  // find the file.
  std::string windowsPath = hostpath::MapSeparators(path);
  for (char& c : windowsPath)
    if (c == '/') c = '\\';
  EXPECT_NE(TzSetFileAttributes(windowsPath.c_str(), kAttributePlainFile), 0);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Going from 0444 to 0644 adds the write bit for the owner only; group and others stay as they
  // were.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_NE(TzSetFileAttributes(path.c_str(), 0x01), 0);  // read-only again
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(TzSetFileAttributes((dir.path() + "/missing").c_str(), kAttributePlainFile), 0);
  EXPECT_EQ(TzSetFileAttributes(nullptr, kAttributePlainFile), 0);
}

}  // namespace
