/*
 * Opens shared libraries through the host's loader, looks up their entry points, and tells which
 * files are loaded and which folder holds a file. The Windows or the POSIX bodies are chosen at
 * compile time; BaseName and RealFolderOf serve both. Load comes before Entry, and the destructor
 * gives the handle back, so addresses from Entry must not be used after the object is gone.
 */
#include "engine/host_library.h"

#include <algorithm>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <psapi.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

std::string BaseName(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

#ifdef _WIN32

HostLibrary::~HostLibrary() {
  if (handle_) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool HostLibrary::Load(const std::string& path, std::string* error) {
  // The folders of the system's search path play no part: the path is whole.
  handle_ = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (handle_) return true;
  char text[512] = "";
  // Read before FormatMessageA runs, since that call can set the thread's error code itself. If it
  // finds no text, the buffer stays empty and the number is reported instead.
  DWORD code = GetLastError();
  FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                 sizeof text, nullptr);
  std::string said(text);
  while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) said.pop_back();
  *error = said.empty() ? "error " + std::to_string(code) : said;
  return false;
}

void* HostLibrary::Entry(const char* name, uint32_t ordinal) const {
  // GetProcAddress takes an ordinal in place of the name pointer when only the low 16 bits are
  // set, so ordinals must fit in 1 to 65535.
  LPCSTR key = ordinal ? reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(ordinal)) : name;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), key));
}

std::vector<std::string> LoadedLibraryFiles(const std::vector<std::string>& fileNames) {
  std::vector<std::string> files;
  HMODULE modules[1024];
  DWORD bytes = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &bytes)) return files;
  // The byte count is what the full list needs, not what was stored: 1500 modules would run past
  // the array without the second bound.
  for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 1024; ++i) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(modules[i], path, sizeof path);
    // A length equal to the buffer size means the path was truncated, so its file name can't be
    // relied on.
    if (n == 0 || n >= sizeof path) continue;
    std::string name = BaseName(path);
    for (const std::string& wanted : fileNames)
      if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), -1, wanted.c_str(), -1) ==
          CSTR_EQUAL)
        files.push_back(path);
  }
  return files;
}

std::string RealPath(const std::string& path) {
  return GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES ? "" : path;
}

#else

HostLibrary::~HostLibrary() {
  if (handle_) dlclose(handle_);
}

bool HostLibrary::Load(const std::string& path, std::string* error) {
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_) return true;
  const char* said = dlerror();
  *error = said ? said : "the loader gives no reason";
  return false;
}

void* HostLibrary::Entry(const char* name, uint32_t) const { return dlsym(handle_, name); }

std::vector<std::string> LoadedLibraryFiles(const std::vector<std::string>& fileNames) {
  struct Walk {
    const std::vector<std::string>* names;
    std::vector<std::string> files;
  } walk{&fileNames, {}};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        auto* w = static_cast<Walk*>(data);
        std::string file = info->dlpi_name ? info->dlpi_name : "";
        if (std::find(w->names->begin(), w->names->end(), BaseName(file)) != w->names->end())
          w->files.push_back(file);
        // Any other value would end the walk before the remaining libraries are seen.
        return 0;
      },
      &walk);
  return walk.files;
}

std::string RealPath(const std::string& path) {
  // With a null buffer realpath allocates the result, which is copied and then freed here.
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return "";
  std::string real(resolved);
  std::free(resolved);
  return real;
}

#endif

// The separator is kept: "/opt/m/a.so" gives "/opt/m/". An empty result from RealPath has no
// separator and stays empty.
std::string RealFolderOf(const std::string& path) {
  std::string file = RealPath(path);
  size_t cut = file.find_last_of("/\\");
  return cut == std::string::npos ? "" : file.substr(0, cut + 1);
}
