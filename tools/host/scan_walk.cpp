#include "tools/host/scan_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace scanwalk {

namespace {

void Walk(const fs::path& directory, std::vector<Visit>& out) {
  std::error_code error;
  fs::directory_iterator it(directory, error);
  if (error) {
    out.push_back({directory.string(), "cannot read directory"});
    return;
  }
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) break;
    entries.push_back(*it);
  }
  if (error) {
    out.push_back({directory.string(), "cannot read directory"});
    return;
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.path().filename().string() < b.path().filename().string();
  });
  for (const fs::directory_entry& entry : entries) {
    fs::file_status status = entry.symlink_status(error);
    if (error || fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      Walk(entry.path(), out);
    } else if (fs::is_regular_file(status)) {
      out.push_back({entry.path().string(), ""});
    }
  }
}

}  // namespace

std::vector<Visit> FilesToScan(const std::vector<std::string>& arguments) {
  std::vector<Visit> out;
  for (const std::string& argument : arguments) {
    std::error_code error;
    fs::file_status status = fs::status(argument, error);
    if (error || !fs::exists(status)) {
      out.push_back({argument, "no such file"});
    } else if (fs::is_directory(status)) {
      Walk(fs::path(argument), out);
    } else {
      out.push_back({argument, ""});
    }
  }
  return out;
}

}  // namespace scanwalk
