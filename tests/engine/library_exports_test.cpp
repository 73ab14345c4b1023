// The readers that check a module folder's libraries before anything loads
// them, against real files: the build's own libraries and the system's
// (the x86-64 C library), the i386 DLLs of Debian's NSIS, mingw-w64 and wine
// packages against python3-pefile, and every prefix of a library cut short.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/library_exports.h"
#include "engine/module_folder.h"

namespace {

// A file that cannot be opened yields an empty vector, not an error, so tests that need a file
// assert its size before they judge a reader's answer.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The view borrows the vector's memory. A temporary such as View(ReadAll(path)) works only within
// the one call, because the vector dies at the end of the full expression.
ByteView View(const std::vector<uint8_t>& bytes) {
  return ByteView(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The command goes through the shell and its exit status is dropped. A tool that is missing or
// fails shows up only as empty or partial output, which the comparisons then report.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  pclose(pipe);
  return out;
}

std::string ModuleDir() {
  const char* dir = std::getenv("VX_MODULE_DIR");
  return std::string(dir ? dir : "module") + "/";
}

// The defined dynamic symbols readelf lists, as a loader would bind them:
// functions and objects, global or weak, visible, without their version.
std::set<std::string> ReadelfExports(const std::string& path) {
  std::set<std::string> names;
  std::istringstream lines(Output("readelf --dyn-syms -W '" + path + "'"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string num, value, size, type, bind, visibility, index, name;
    // Eight fields are needed, so titles and the nameless symbol 0 drop out here. The column
    // header "Num:" passes this test but fails the next one, as its type reads "Type".
    if (!(f >> num >> value >> size >> type >> bind >> visibility >> index >> name) || num.back() != ':')
      continue;
    // UND marks a symbol the library imports, not one it offers.
    if (index == "UND" || (type != "FUNC" && type != "OBJECT" && type != "IFUNC")) continue;
    if (bind != "GLOBAL" && bind != "WEAK" && bind != "UNIQUE") continue;
    if (visibility != "DEFAULT" && visibility != "PROTECTED") continue;
    // "memcpy@@GLIBC_2.14" becomes "memcpy". A name without '@' stays whole, since find then gives
    // npos, and several versions of one name fold into one entry.
    names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

TEST(LibraryExportsTest, TheModuleLibrariesExportWhatTheToolNeedsAsReadelfSaysTheyDo) {
  for (const ModuleLibrary& library : ModuleLibraries()) {
    const std::string path = ModuleDir() + LibraryFile(library.module);
    SCOPED_TRACE(path);
    LibraryExports exports;
    ASSERT_EQ(ReadElfExports(View(ReadAll(path)), &exports), "");
    for (const ModuleExport& e : library.exports) EXPECT_TRUE(exports.names.count(e.name)) << e.name;
    // Equality of the whole sets also catches names the reader invents, which the lookups above
    // would not notice.
    EXPECT_EQ(exports.names, ReadelfExports(path));
  }
}

TEST(LibraryExportsTest, EveryPrefixOfALibraryIsRefused) {
  for (const char* module : {"zazavoz", "voridev1"}) {
    const std::vector<uint8_t> whole = ReadAll(ModuleDir() + LibraryFile(module));
    ASSERT_GT(whole.size(), 4096u);
    size_t refused = 0;
    // Lengths 0 to 4095 are tried one by one, where the headers at the front are cut. After that
    // the odd step of 61 keeps the count low and still lands on every alignment.
    for (size_t length = 0; length < whole.size(); length += length < 4096 ? 1 : 61) {
      LibraryExports exports;
      const std::string why = ReadElfExports(ByteView(whole.data(), static_cast<uint32_t>(length)), &exports);
      EXPECT_FALSE(why.empty()) << module << " cut to " << length << " bytes";
      // rfind from position 0 tests for a prefix. Any reason will do for a refusal, but over 4000
      // of them must say the data ended early, so a reader that blames something else for most
      // cuts fails.
      refused += why.rfind("cut short", 0) == 0;
    }
    EXPECT_GT(refused, 4000u) << module;
  }
}

TEST(LibraryExportsTest, LibrariesOfAnotherKindAreNamedAsSuch) {
  LibraryExports exports;
  const std::vector<uint8_t> x86_64 = ReadAll("/lib/x86_64-linux-gnu/libc.so.6");
  // Without this check a missing file would reach the reader as an empty view and fail with a
  // misleading reason.
  ASSERT_FALSE(x86_64.empty()) << "the x86-64 C library is missing";
  EXPECT_NE(ReadElfExports(View(x86_64), &exports).find("64-bit ELF"), std::string::npos);
  const std::vector<uint8_t> elf = ReadAll(ModuleDir() + LibraryFile("zazavoz"));
  EXPECT_EQ(ReadPeExports(View(elf), &exports), "not a PE file (no MZ header)");
  const std::vector<uint8_t> dll = ReadAll("/usr/share/nsis/Plugins/x86-unicode/System.dll");
  ASSERT_FALSE(dll.empty()) << "the NSIS plugins are missing";
  EXPECT_EQ(ReadElfExports(View(dll), &exports), "not an ELF file");
  EXPECT_EQ(ReadElfExports(ByteView(), &exports), "empty");
}

// python3-pefile's reading of a DLL: "names", then "ordinals" (of entries
// with an address), "end" (where the last section's raw data ends), or
// "pe32+" for a 64-bit DLL.
struct PefileExports {
  std::set<std::string> names;
  std::set<uint32_t> ordinals;
  // Stays 0 when the script prints nothing, and the loop over cut lengths would then not run.
  size_t end = 0;
  bool wide = false;
};

PefileExports Pefile(const std::string& path) {
  // The script stands in double quotes on the shell's command line, so it may hold only single
  // quotes and nothing the shell expands, such as a dollar sign or a backquote.
  const char* script =
      "import pefile,sys\n"
      "pe=pefile.PE(sys.argv[1])\n"
      "print('pe32+' if pe.OPTIONAL_HEADER.Magic==0x20b else 'pe32')\n"
      "print('end', max(s.PointerToRawData+s.SizeOfRawData for s in pe.sections))\n"
      "for s in getattr(pe,'DIRECTORY_ENTRY_EXPORT',None).symbols if hasattr(pe,'DIRECTORY_ENTRY_EXPORT') else []:\n"
      "  if s.address: print('ordinal', s.ordinal)\n"
      "  if s.name: print('name', s.name.decode('latin-1'))\n";
  PefileExports out;
  std::istringstream lines(Output("/usr/bin/python3 -c \"" + std::string(script) + "\" '" + path + "'"));
  for (std::string line; std::getline(lines, line);) {
    if (line == "pe32+") out.wide = true;
    if (line.rfind("end ", 0) == 0) out.end = std::stoul(line.substr(4));
    if (line.rfind("ordinal ", 0) == 0) out.ordinals.insert(std::stoul(line.substr(8)));
    if (line.rfind("name ", 0) == 0) out.names.insert(line.substr(5));
  }
  return out;
}

TEST(LibraryExportsTest, DllExportsAgreeWithPefile) {
  std::vector<std::string> dlls;
  std::istringstream found(Output(
      "ls /usr/share/nsis/Plugins/x86-unicode/*.dll /usr/share/nsis/Plugins/amd64-unicode/*.dll "
      "/usr/lib/gcc/i686-w64-mingw32/*/*.dll /usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll "
      "2>/dev/null | sort"));
  for (std::string line; std::getline(found, line);) dlls.push_back(line);
  ASSERT_GE(dlls.size(), 10u) << "the NSIS and mingw-w64 packages' DLLs are missing";
  size_t compared = 0, wide = 0;
  for (const std::string& path : dlls) {
    SCOPED_TRACE(path);
    const std::vector<uint8_t> bytes = ReadAll(path);
    const PefileExports oracle = Pefile(path);
    LibraryExports exports;
    const std::string why = ReadPeExports(View(bytes), &exports);
    // The reader takes 32-bit DLLs only. A 64-bit one must be refused by name, and there are no
    // exports to compare after that.
    if (oracle.wide) {
      EXPECT_NE(why.find("64-bit"), std::string::npos) << why;
      ++wide;
      continue;
    }
    ASSERT_EQ(why, "");
    EXPECT_EQ(exports.names, oracle.names);
    EXPECT_EQ(exports.ordinals, oracle.ordinals);
    ++compared;
    // Cut anywhere before the end of its sections' data, a DLL is refused.
    for (size_t length = 0; length < oracle.end; length += 1 + length / 16) {
      LibraryExports cut;
      EXPECT_FALSE(ReadPeExports(ByteView(bytes.data(), static_cast<uint32_t>(length)), &cut).empty())
          << "cut to " << length << " bytes";
    }
  }
  // Both kinds need a minimum, or a folder holding only one of them would leave the other branch
  // untried.
  EXPECT_GE(compared, 8u);
  EXPECT_GE(wide, 2u);
}

}  // namespace
