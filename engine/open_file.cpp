/*
 * Turns the errno of a failed open into the short text shown to the user. For a special file or
 * one that is too large, the path is looked up again with stat to add its kind or size, and a
 * plainer text serves when that lookup fails. Other errors are worded from the number alone.
 */
#include <sys/stat.h>

#include <cctype>
#include <cstring>

#include "engine/open_file.h"

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

}  // namespace

std::string OpenFailure(const std::string& path, int error) {
  struct stat st;
  switch (error) {
    case ENOENT:
    case ENOTDIR: return "no such file";
    case ELOOP: return "symbolic link loop";
    case EACCES:
    case EPERM: return "permission denied";
    case EISDIR: return "is a directory";
    case ENAMETOOLONG: return "path too long";
    case ENXIO:  // what open says of a socket, before anything can look at it
    case ENODEV:
      if (stat(path.c_str(), &st) == 0) return std::string("not a regular file (") + KindOf(st.st_mode) + ")";
      return "not a regular file";
    case EFBIG:
      if (stat(path.c_str(), &st) == 0)
        return "file too large (" + std::to_string(static_cast<long long>(st.st_size)) + " bytes)";
      return "file too large";
    default: {
      // OpenFile clears errno before it opens, so 0 here means that the failure left no reason
      // behind.
      std::string text = error ? std::strerror(error) : "cannot open";
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
  }
}
