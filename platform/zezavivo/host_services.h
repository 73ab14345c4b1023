// What PlatformLib asks of the host it runs on: the file of a loaded module,
// module loading, and appending to a file. Everything else in zezavivo.cpp is
// the same on every host. The POSIX side is host_services_posix.cpp beside
// this file, the Win32 side platform/win32/zezavivo/host_services_win32.cpp.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hostsvc {

// The separators of the host's own paths, as ModuleFileOf answers them.
extern const char kSeparators[];

// The full path of the loaded module (or program) that contains address,
// links resolved; "" when there is none.
std::string ModuleFileOf(const void* address);
// A module named by a Windows path; null when it cannot be loaded.
void* LoadModule(const char* path);
// True when the module was unloaded.
bool UnloadModule(void* module);
void* ModuleEntry(void* module, const char* name);
// Appends text in one write to the log file named by the Windows path
// logPath, creating missing directories; 1 when all of it was written.
int32_t AppendToLog(const char* logPath, const std::string& text);

// The last component of a path, whichever separator precedes it.
inline std::string_view LastComponent(std::string_view path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

}  // namespace hostsvc
