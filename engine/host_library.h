// Libraries loaded by the host's own loader (dlopen, LoadLibrary), always by
// full path: the engine loads every piece of the module folder itself, the
// platform libraries first, so that the module's imports of them are bound
// to these very copies and never to a copy the loader would find elsewhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class HostLibrary {
 public:
  HostLibrary() = default;
  ~HostLibrary();
  HostLibrary(HostLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  HostLibrary& operator=(HostLibrary&&) = delete;
  HostLibrary(const HostLibrary&) = delete;

  // Loads the library at path; false with the loader's own words in *error.
  bool Load(const std::string& path, std::string* error);
  // An entry point by name; on Windows by ordinal when ordinal is not 0.
  void* Entry(const char* name, uint32_t ordinal = 0) const;
  bool loaded() const { return handle_ != nullptr; }

 private:
  void* handle_ = nullptr;
};

// The files of every loaded library whose file name is one of fileNames, as
// the loader has them, in load order: a copy loaded from anywhere else shows
// here too.
std::vector<std::string> LoadedLibraryFiles(const std::vector<std::string>& fileNames);

// The path with links resolved ("" when it does not exist); on Windows the
// path as it is.
std::string RealPath(const std::string& path);
// The folder that holds the file at path, links resolved, ending in a
// separator; "" when there is no such file. The module takes its siblings and
// its index from there.
std::string RealFolderOf(const std::string& path);
