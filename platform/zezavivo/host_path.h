// Windows path conventions as the platform layer maps them onto the host.
// The module and the engine speak Windows paths ("<dir>\zazavoz.dll",
// "c:\kvdebug.log"); only the platform stand-ins translate them, and they all
// translate them here, so that the module never sees a host path convention.
// On Windows the paths are the host's own: file and module paths are taken
// as they are (the host tool's Windows build asks here too).
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/zezavivo/host_services.h"

namespace hostpath {

// Every backslash becomes a slash; nothing else changes.
inline std::string MapSeparators(std::string_view path) {
  std::string out(path);
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

inline bool EndsWithDllNoCase(std::string_view name) {
  if (name.size() < 4) return false;
  std::string_view tail = name.substr(name.size() - 4);
  return tail[0] == '.' && (tail[1] | 0x20) == 'd' && (tail[2] | 0x20) == 'l' &&
         (tail[3] | 0x20) == 'l';
}

// A path of a file to open, test, delete or change. A backslash is a
// separator unless a file of that literal name exists: a host file whose
// name holds a backslash is still reached by its own name.
inline std::string MapFilePath(const char* path) {
  std::string_view view(path);
#ifdef _WIN32
  return std::string(view);
#endif
  if (view.find('\\') == std::string_view::npos) return std::string(view);
  struct stat st;
  if (lstat(path, &st) == 0) return std::string(view);
  return MapSeparators(view);
}

// A module path: separators mapped, and a last component "name.dll" (".dll"
// in any case) becomes "libname.so", the name the build gives the shared
// library. A bare ".dll" has no name and is left alone.
inline std::string MapModulePath(std::string_view path) {
#ifdef _WIN32
  return std::string(path);
#endif
  std::string out = MapSeparators(path);
  std::string_view last = hostsvc::LastComponent(out);
  if (last.size() > 4 && EndsWithDllNoCase(last)) {
    std::string name(last.substr(0, last.size() - 4));
    out.resize(out.size() - last.size());
    out += "lib";
    out += name;
    out += ".so";
  }
  return out;
}

// A log path: a drive-letter path "X:\a\b.log" lies under logDirectory
// ("<logDirectory>/a/b.log"); any other path only has its separators mapped.
inline std::string MapLogPath(std::string_view path, std::string_view logDirectory) {
  bool drive = path.size() >= 2 && path[1] == ':' &&
               ((path[0] | 0x20) >= 'a' && (path[0] | 0x20) <= 'z');
  if (!drive) return MapSeparators(path);
  std::string_view rest = path.substr(2);
  while (!rest.empty() && (rest.front() == '\\' || rest.front() == '/')) rest.remove_prefix(1);
  std::string out(logDirectory);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.empty()) out.push_back('.');
  if (out.back() != '/') out += '/';
  out += MapSeparators(rest);
  return out;
}

}  // namespace hostpath
