// PlatformLib's host services on Windows: the module's own file from
// GetModuleFileNameA, modules through LoadLibraryA and GetProcAddress, and the
// log at the very path the module names ("c:\kvdebug.log"). Paths are the
// module's own: nothing is mapped.
#include <windows.h>

#include "platform/zezavivo/host_services.h"

namespace {

// Creates the directories above path, as far as they are missing. A drive
// ("c:") or the first two components of a UNC path are never created.
void MakeParentDirectories(const std::string& path) {
  for (size_t at = path.find_first_of("\\/"); at != std::string::npos;
       at = path.find_first_of("\\/", at + 1)) {
    if (at == 0 || path[at - 1] == ':' || path[at - 1] == '\\' || path[at - 1] == '/') continue;
    CreateDirectoryA(path.substr(0, at).c_str(), nullptr);
  }
}

}  // namespace

namespace hostsvc {

const char kSeparators[] = "\\/";

std::string ModuleFileOf(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<const char*>(address), &module))
    return "";
  char path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameA(module, path, sizeof path);
  if (n == 0 || n >= sizeof path) return "";
  return std::string(path, n);
}

void* LoadModule(const char* path) { return reinterpret_cast<void*>(LoadLibraryA(path)); }

bool UnloadModule(void* module) { return FreeLibrary(static_cast<HMODULE>(module)) != 0; }

void* ModuleEntry(void* module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

int32_t AppendToLog(const char* logPath, const std::string& text) {
  MakeParentDirectories(logPath);
  HANDLE file = CreateFileA(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text.data(), DWORD(text.size()), &written, nullptr);
  CloseHandle(file);
  return ok && written == text.size() ? 1 : 0;
}

}  // namespace hostsvc
