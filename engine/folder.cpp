/*
 * Works on the entries of one opened folder, with a separate implementation for each platform. The
 * POSIX half passes fd_ to the descriptor-relative calls and keeps path_ for joining and for
 * AbsolutePath; the Windows half leaves fd_ at -1 and joins path_ with the entry's name for each
 * call. Open or OpenIn must succeed before the entry operations are of use. Failures come back as
 * false, -1 or an empty value, and the Windows half translates system errors with ErrnoOf so that
 * callers can test errno alike. Locking, reading and writing take a bare descriptor and need no
 * Folder.
 */
#include "engine/folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <dirent.h>
#include <sys/file.h>
#endif

#ifdef _WIN32
#include "engine/win32/file_id.h"
#endif

Folder::~Folder() {
#ifndef _WIN32
  if (fd_ >= 0) close(fd_);
#endif
}

// The source is left with fd_ at -1 and open_ false, so its destructor closes nothing and the
// descriptor keeps a single owner.
Folder::Folder(Folder&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), open_(std::exchange(other.open_, false)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
  // Without this test a self-assignment would close fd_ and then go on using the closed number.
  if (this != &other) {
#ifndef _WIN32
    if (fd_ >= 0) close(fd_);
#endif
    path_ = std::move(other.path_);
    fd_ = std::exchange(other.fd_, -1);
    open_ = std::exchange(other.open_, false);
  }
  return *this;
}

bool Folder::is_open() const { return open_; }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == ".") return name;
  // A separator is added only where folder lacks one: "/tmp" and "a" give "/tmp/a" on POSIX, "/"
  // and "a" give "/a" and not "//a".
  char last = folder.back();
#ifdef _WIN32
  return last == '/' || last == '\\' ? folder + name : folder + "\\" + name;
#else
  return last == '/' ? folder + name : folder + "/" + name;
#endif
}

std::string Folder::Join(const std::string& name) const { return JoinPath(path_, name); }

// Cuts at the last separator: "/tmp/a" gives "/tmp" and "a". A separator at index 0 is kept as the
// folder, so "/a" gives "/" and not an empty folder. A path that ends in one, such as "tmp/",
// gives an empty name.
void SplitPath(const std::string& path, std::string* folder, std::string* name) {
#ifdef _WIN32
  size_t slash = path.find_last_of("/\\");
#else
  size_t slash = path.find_last_of('/');
#endif
  if (slash == std::string::npos) {
    *folder = ".";
    *name = path;
    return;
  }
  *folder = slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
  *name = path.substr(slash + 1);
}

bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  // One write may take less than asked: of 10 bytes with 4 written, p moves on by 4 and 6 remain.
  // A return of 0 with bytes left counts as failure, or the loop could spin forever. Size 0
  // succeeds without a write.
  while (size) {
    long n = long(write(fd, p, unsigned(size)));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

#ifdef _WIN32

namespace {

// Several Windows errors share one errno, so a caller can test for EEXIST or ENOENT without
// knowing the platform. Codes not listed become EIO.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_NOT_SUPPORTED: return ENOSYS;
    default: return EIO;
  }
}

// A descriptor over a handle opened without following a reparse point and
// sharing deletion, so that the file can be replaced while it stays open.
int OpenHandle(const std::string& path, DWORD access, DWORD disposition, int flags) {
  HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = ErrnoOf(GetLastError());
    return -1;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // The open flag makes a reparse point open as itself instead of failing, so this test is what
  // refuses it, with the ELOOP that O_NOFOLLOW gives on POSIX.
  if (GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    CloseHandle(h);
    errno = ELOOP;
    return -1;
  }
  int fd = _open_osfhandle(intptr_t(h), flags | _O_BINARY);
  // On success the descriptor owns the handle and closing it closes both; the handle is closed
  // here only when no descriptor took it over.
  if (fd < 0) CloseHandle(h);
  return fd;
}

}  // namespace

// Nothing is held open: the folder is checked once and then remembered by path. A failure leaves
// path_ and open_ as they were.
bool Folder::Open(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return false;
  }
  path_ = path;
  open_ = true;
  return true;
}

bool Folder::OpenIn(const Folder& parent, const std::string& name, bool create, int mode) {
  std::string path = parent.Join(name);
  // EEXIST is accepted because the subfolder may already be there; if a plain file has the name,
  // Open then fails with ENOTDIR.
  if (create && _mkdir(path.c_str()) != 0 && errno != EEXIST) return false;
  (void)mode;
  return Open(path);
}

FileIdentity Folder::identity() const {
  FileIdentity id;
  if (!open_) return id;
  std::pair<uint64_t, uint64_t> fileId = VxFileId(path_.c_str());
  id.device = fileId.first;
  id.inode = fileId.second;
  // A pair of zeros from VxFileId is taken as no identity, so two such folders never pass as the
  // same object.
  id.objectKnown = fileId != std::pair<uint64_t, uint64_t>{0, 0};
  // Any size from 0 up makes known() true; 0 is a mark here, not a measured size.
  id.size = 0;
  return id;
}

FileIdentity IdentityOf(int fd) {
  FileIdentity id;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(HANDLE(_get_osfhandle(fd)), &info)) return id;
  id.device = info.dwVolumeSerialNumber;
  id.inode = (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  id.objectKnown = true;
  id.size = int64_t((uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  // Whole seconds since 1970, as the stat of the walk gives them.
  uint64_t ticks = (uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
  // Ticks are units of 100 ns since 1601, and 11644473600 seconds lie between 1601 and 1970. For
  // 116444736010000000 ticks the division gives 11644473601 seconds, the subtraction 1, and the
  // result is 1000000000 ns.
  id.mtimeNs = (int64_t(ticks / 10000000) - 11644473600LL) * 1000000000;
  return id;
}

FileIdentity Folder::Identify(const std::string& name) const {
  // Backup semantics let CreateFileA open a folder as well as a file, and asking for attributes
  // alone requests no access to the contents.
  HANDLE h = CreateFileA(Join(name).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  int fd = _open_osfhandle(intptr_t(h), _O_RDONLY);
  if (fd < 0) {
    CloseHandle(h);
    return {};
  }
  FileIdentity id = IdentityOf(fd);
  close(fd);
  return id;
}

std::string Folder::AbsolutePath() const {
  char full[MAX_PATH];
  return _fullpath(full, path_.c_str(), sizeof full) ? std::string(full) : "";
}

int Folder::OpenRead(const std::string& name) const {
  return OpenHandle(Join(name), GENERIC_READ, OPEN_EXISTING, _O_RDONLY);
}

int Folder::Create(const std::string& name, int) const {
  return OpenHandle(Join(name), GENERIC_READ | GENERIC_WRITE, CREATE_NEW, _O_RDWR);
}

int Folder::OpenOrCreate(const std::string& name, int) const {
  return OpenHandle(Join(name), GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, _O_RDWR);
}

bool Folder::Stat(const std::string& name, struct stat* st) const {
  return stat(Join(name).c_str(), st) == 0;
}

bool Folder::Exchange(const std::string&, const std::string&) const {
  errno = ENOSYS;
  return false;
}

bool Folder::MoveOver(const std::string& from, const Folder& target, const std::string& to) const {
  if (MoveFileExA(Join(from).c_str(), target.Join(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

bool Folder::MoveNew(const std::string& from, const Folder& target, const std::string& to) const {
  // Without MOVEFILE_REPLACE_EXISTING the move fails when the target exists, and ErrnoOf turns
  // that into EEXIST.
  if (MoveFileExA(Join(from).c_str(), target.Join(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

bool Folder::Remove(const std::string& name) const {
  if (DeleteFileA(Join(name).c_str())) return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

bool Folder::MakeFolder(const std::string& name, int) const { return _mkdir(Join(name).c_str()) == 0; }

bool Folder::RemoveFolder(const std::string& name) const { return _rmdir(Join(name).c_str()) == 0; }

std::vector<std::string> Folder::Names() const {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE h = FindFirstFileA(Join("*").c_str(), &found);
  if (h == INVALID_HANDLE_VALUE) return names;
  // FindFirstFileA has already filled in the first entry, so the body runs before the next one is
  // asked for.
  do {
    std::string name = found.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (FindNextFileA(h, &found));
  FindClose(h);
  return names;
}

// Windows makes a rename durable with MOVEFILE_WRITE_THROUGH, not through
// the folder.
bool Folder::Sync() const { return open_; }

bool LockFile(int fd, bool wait) {
  HANDLE h = HANDLE(_get_osfhandle(fd));
  OVERLAPPED at = {};
  // A range past any real data: the lock excludes other cleanings, not
  // other readers of the file.
  at.Offset = 0xFFFFFFFE;
  at.OffsetHigh = 0x7FFFFFFF;
  DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY);
  // The range is one byte long. Locks on different ranges do not conflict, so each process must
  // lock this same byte for the exclusion to work.
  return LockFileEx(h, flags, 0, 1, 0, &at) != 0;
}

long long ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  HANDLE h = HANDLE(_get_osfhandle(fd));
  OVERLAPPED at = {};
  // The offset travels in two halves: 0x100000002 gives Offset 2 and OffsetHigh 1.
  at.Offset = DWORD(uint64_t(offset) & 0xFFFFFFFF);
  at.OffsetHigh = DWORD(uint64_t(offset) >> 32);
  DWORD done = 0;
  // A read at an explicit offset past the end is reported as an error; it is mapped to 0, the
  // value pread gives there.
  if (!ReadFile(h, buffer, DWORD(size), &done, &at)) return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return done;
}

#else

bool Folder::Open(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // The old descriptor is closed only once the new one is open, so a failed Open leaves the folder
  // usable as before.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  path_ = path;
  open_ = true;
  return true;
}

bool Folder::OpenIn(const Folder& parent, const std::string& name, bool create, int mode) {
  if (create && mkdirat(parent.fd_, name.c_str(), mode_t(mode)) != 0 && errno != EEXIST) return false;
  // O_NOFOLLOW is needed even right after mkdirat: a link may already be at the name (mkdirat then
  // says EEXIST) or be put there between the two calls.
  int fd = openat(parent.fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  path_ = parent.Join(name);
  open_ = true;
  return true;
}

FileIdentity Folder::identity() const { return IdentityOf(fd_); }

FileIdentity IdentityOf(int fd) {
  struct stat st;
  // fstat asks the open file itself, so a rename of its path meanwhile does not change the answer.
  if (fd < 0 || fstat(fd, &st) != 0) return {};
  return FileIdentity::Of(st);
}

FileIdentity Folder::Identify(const std::string& name) const {
  struct stat st;
  return Stat(name, &st) ? FileIdentity::Of(st) : FileIdentity{};
}

// The system names a folder's path from its descriptor up to PATH_MAX bytes
// (and so does getcwd); past that there is no absolute path to give.
std::string Folder::AbsolutePath() const {
  char target[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd_);
  ssize_t n = readlink(link.c_str(), target, sizeof target);
  // readlink neither terminates the text nor reports a cut, so a length equal to the buffer's
  // counts as too long. The fallbacks are path_ when it is absolute, then the working folder
  // joined with it.
  if (n > 0 && size_t(n) < sizeof target && target[0] == '/') return std::string(target, size_t(n));
  if (!path_.empty() && path_[0] == '/') return path_;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path_ : "";
}

int Folder::OpenRead(const std::string& name) const {
  // The name may turn out to be a fifo or a terminal: O_NONBLOCK returns at once without waiting
  // for a writer, O_NOCTTY keeps a terminal from becoming the controlling one.
  return openat(fd_, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

int Folder::Create(const std::string& name, int mode) const {
  return openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode_t(mode));
}

int Folder::OpenOrCreate(const std::string& name, int mode) const {
  return openat(fd_, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode_t(mode));
}

bool Folder::Stat(const std::string& name, struct stat* st) const {
  return fstatat(fd_, name.c_str(), st, AT_SYMLINK_NOFOLLOW) == 0;
}

bool Folder::Exchange(const std::string& a, const std::string& b) const {
  return renameat2(fd_, a.c_str(), fd_, b.c_str(), RENAME_EXCHANGE) == 0;
}

bool Folder::MoveOver(const std::string& from, const Folder& target, const std::string& to) const {
  return renameat(fd_, from.c_str(), target.fd_, to.c_str()) == 0;
}

bool Folder::MoveNew(const std::string& from, const Folder& target, const std::string& to) const {
  if (renameat2(fd_, from.c_str(), target.fd_, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two errors lead to the fallback; others, EEXIST among them, are the final answer.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: a new link cannot replace anything.
  if (linkat(fd_, from.c_str(), target.fd_, to.c_str(), 0) != 0) return false;
  // Between the link and this unlink the file has both names, so an interruption still leaves it
  // reachable.
  unlinkat(fd_, from.c_str(), 0);
  return true;
}

bool Folder::Remove(const std::string& name) const { return unlinkat(fd_, name.c_str(), 0) == 0; }

bool Folder::MakeFolder(const std::string& name, int mode) const {
  return mkdirat(fd_, name.c_str(), mode_t(mode)) == 0;
}

bool Folder::RemoveFolder(const std::string& name) const {
  return unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0;
}

std::vector<std::string> Folder::Names() const {
  std::vector<std::string> names;
  // fdopendir takes over its descriptor and closedir closes it, so fd_ itself must not be handed
  // over. Opening "." anew also gives a reading position of its own, which a dup of fd_ would
  // share.
  int listFd = openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
  if (!dir) {
    // fdopendir failed and did not take the descriptor, so it is still ours to close.
    if (listFd >= 0) close(listFd);
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  closedir(dir);
  return names;
}

bool Folder::Sync() const { return fd_ >= 0 && fsync(fd_) == 0; }

bool LockFile(int fd, bool wait) {
  for (;;) {
    // A signal during the wait is no answer and the lock is asked for again. With LOCK_NB a held
    // lock fails at once with another errno and ends the loop.
    if (flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0) return true;
    if (errno != EINTR) return false;
  }
}

long long ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
  for (;;) {
    // pread leaves the descriptor's position alone. The count may be below size, and 0 means the
    // end of the file.
    ssize_t n = pread(fd, buffer, size, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

#endif
