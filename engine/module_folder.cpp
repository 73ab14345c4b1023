#include "engine/module_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/mman.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/library_exports.h"
#include "engine/pubdir_codec.h"

#ifndef O_BINARY
#define O_BINARY 0  // POSIX has no text mode
#endif

namespace {

// Larger pieces are no module's: refusing them keeps a 32-bit tool from
// trying to read a huge file whole.
constexpr off_t kMaxPieceSize = off_t{256} << 20;

std::string TypeOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

// The library's exports as this host names them: by ordinal where Windows
// exports a platform service by ordinal alone, else by name.
std::string MissingExport(const LibraryExports& exports, const ModuleLibrary& library) {
  for (const ModuleExport& e : library.exports) {
#ifdef _WIN32
    if (e.ordinal ? exports.ordinals.count(e.ordinal) : exports.names.count(e.name)) continue;
    if (e.ordinal) return std::string(e.name) + " (ordinal " + std::to_string(e.ordinal) + ")";
#else
    if (exports.names.count(e.name)) continue;
#endif
    return e.name;
  }
  return "";
}

// Opens a piece for reading after checking what it is: "" with *fd and
// *size set, else why not.
std::string OpenPiece(const std::string& path, int* fd, off_t* size) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return errno == ENOENT ? "is missing" : std::string("cannot be read: ") + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "is not a regular file (" + TypeOf(st.st_mode) + ")";
  // Not blocking: a FIFO put in place of the file after the test above must
  // not stall the tool. Binary on Windows whatever the program's default
  // mode: libheurscan runs in programs that never set it.
  int opened = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_BINARY);
  if (opened < 0) return std::string("cannot be read: ") + std::strerror(errno);
  std::string why;
  if (fstat(opened, &st) != 0 || !S_ISREG(st.st_mode))
    why = "is not a regular file (" + TypeOf(st.st_mode) + ")";
  else if (st.st_size == 0)
    why = "is empty";
  else if (st.st_size > kMaxPieceSize)
    why = "is too large (" + std::to_string(st.st_size) + " bytes)";
  if (!why.empty()) {
    close(opened);
    return why;
  }
  *fd = opened;
  *size = st.st_size;
  return "";
}

// A library's bytes for the export check. On POSIX the file is mapped, not
// read: the check looks at its headers and symbol tables alone, a few pages,
// where a read of the whole file cost a fresh page of memory for every page
// of it at every start. The loader maps the same file right after, so a file
// cut short meanwhile is no hazard here that loading it would not be.
class LibraryBytes {
 public:
  LibraryBytes() = default;
  LibraryBytes(const LibraryBytes&) = delete;
  LibraryBytes& operator=(const LibraryBytes&) = delete;
  ~LibraryBytes() {
#ifndef _WIN32
    if (mapped_) munmap(mapped_, size_);
#endif
  }

  std::string Open(const std::string& path) {
#ifdef _WIN32
    if (std::string why = ReadPieceFile(path, &bytes_); !why.empty()) return why;
    data_ = bytes_.data();
    size_ = bytes_.size();
    return "";
#else
    int fd = -1;
    off_t size = 0;
    if (std::string why = OpenPiece(path, &fd, &size); !why.empty()) return why;
    void* mapped = mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
    const int error = errno;
    close(fd);
    if (mapped == MAP_FAILED) return std::string("cannot be read: ") + std::strerror(error);
    mapped_ = mapped;
    data_ = static_cast<const uint8_t*>(mapped);
    size_ = size_t(size);
    return "";
#endif
  }

  ByteView view() const { return ByteView(data_, static_cast<uint32_t>(size_)); }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
#ifdef _WIN32
  std::vector<uint8_t> bytes_;
#else
  void* mapped_ = nullptr;
#endif
};

std::string CheckLibrary(const std::string& folder, const ModuleLibrary& library) {
  const std::string label = LibraryLabel(library.module);
  LibraryBytes bytes;
  if (std::string why = bytes.Open(folder + LibraryFile(library.module)); !why.empty())
    return "the library " + label + " " + why;
  LibraryExports exports;
  const ByteView view = bytes.view();
#ifdef _WIN32
  std::string why = ReadPeExports(view, &exports);
#else
  std::string why = ReadElfExports(view, &exports);
#endif
  if (!why.empty()) return "the library " + label + " is not usable: " + why;
  if (std::string missing = MissingExport(exports, library); !missing.empty())
    return "the library " + label + " does not export " + missing;
  return "";
}

std::string CheckIndex(const std::string& folder) {
  std::vector<uint8_t> bytes;
  if (std::string why = ReadPieceFile(folder + "pubdir.inx", &bytes); !why.empty())
    return "the publisher index pubdir.inx " + why;
  // The module's own reading, which names the entry at fault.
  if (std::string why = pubdir::CheckIndex(bytes); !why.empty()) return "pubdir.inx is invalid: " + why;
  return "";
}

}  // namespace

const std::vector<ModuleLibrary>& ModuleLibraries() {
  static const std::vector<ModuleLibrary> libraries = {
      {"tzsys", {{"TzSetFileAttributes", 28}, {"TzConsolePrint", 32}}},
      {"zezavivo",
       {{"ZvModuleDirectory", 1}, {"ZvLoadModule", 5}, {"ZvUnloadModule", 6}, {"ZvModuleEntry", 7},
        {"ZvAppendLogLine", 8}, {"ZvAllocate", 16}, {"ZvAllocateZeroed", 17}, {"ZvFree", 19},
        {"ZvObtainServiceTableA", 30}, {"ZvReleaseServiceTableA", 31}, {"ZvObtainServiceTableB", 32},
        {"ZvReleaseServiceTableB", 33}, {"ZvObtainServiceTableC", 34}, {"ZvReleaseServiceTableC", 35},
        {"ZvPathForDeletion", 39}}},
      {"zazavoz", {{"CreateFileWrapObject", 0}, {"DeleteFileWrapObject", 0}}},
      {"zivirara",
       {{"GetOffsetsFromBufferEx", 0}, {"GetOffsetsFromBufferExUdi", 0}, {"GetUdiInstructionsEx", 0},
        {"GetMSILDecodedInstructions", 0}, {"GetPCODEDecodedInstructions", 0}}},
      {"voridev1",
       {{"LibInit", 0}, {"LibDeinit", 0}, {"HeurGetDetectionInfo", 0}, {"GetRealTypeByContents", 0},
        {"GetRealTypeByContentsNew", 0}, {"HeurClean", 0}}},
  };
  return libraries;
}

std::string LibraryFile(const char* module) {
  return std::string(VX_LIBRARY_PREFIX) + module + VX_LIBRARY_SUFFIX;
}

std::string LibraryLabel(const char* module) {
  const std::string file = LibraryFile(module), asked = std::string(module) + ".dll";
  return file == asked ? file : file + " (" + asked + ")";
}

std::string ReadPieceFile(const std::string& path, std::vector<uint8_t>* out) {
  int fd = -1;
  off_t size = 0;
  if (std::string why = OpenPiece(path, &fd, &size); !why.empty()) return why;
  std::string why;
  out->resize(size_t(size));
  size_t done = 0;
  while (done < out->size()) {
    ssize_t n = read(fd, out->data() + done, out->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("cannot be read: ") + std::strerror(errno);
      break;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  // A file that shrank while it was read is judged by what it holds now.
  out->resize(done);
  close(fd);
  return why;
}

std::string CheckModuleFolder(const std::string& folder) {
  // The folder is tested without its separator: Windows' stat refuses a
  // folder named with one.
  std::string bare = folder.size() > 1 ? folder.substr(0, folder.size() - 1) : folder;
  struct stat st;
  if (stat(bare.c_str(), &st) != 0)
    return errno == ENOENT ? "no such folder" : std::string("the folder cannot be read: ") + std::strerror(errno);
  if (!S_ISDIR(st.st_mode)) return "not a folder";
  if (access(bare.c_str(), R_OK | X_OK) != 0)
    return std::string("the folder cannot be read: ") + std::strerror(errno);
  // The module first: a folder that is not a module folder at all is named
  // by the piece that makes it one.
  const std::vector<ModuleLibrary>& libraries = ModuleLibraries();
  if (std::string why = CheckLibrary(folder, libraries.back()); !why.empty()) return why;
  for (size_t i = 0; i + 1 < libraries.size(); ++i)
    if (std::string why = CheckLibrary(folder, libraries[i]); !why.empty()) return why;
  return CheckIndex(folder);
}
