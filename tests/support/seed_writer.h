// The skeleton of the programs that write fixture files into a folder, as a
// fuzzer's seed corpus or as files a test scans:
//   PROGRAM FOLDER [SIZE_LIMIT]
// Each program only names its files and builds their bytes. Files above the
// size limit (default 2 MiB) are left out, so that a fuzzer keeps to small
// inputs. Exit status 2 on a usage error; 1 when a file cannot be written, a
// fixture cannot be built (the builders throw) or nothing was written.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "tests/support/pe_builder.h"

namespace vxtest {

class SeedFolder {
 public:
  SeedFolder(std::filesystem::path folder, size_t limit) : folder_(std::move(folder)), limit_(limit) {}

  // Writes `bytes` as FOLDER/name, unless they are above the size limit.
  void Write(const std::string& name, const Bytes& bytes) {
    if (bytes.size() > limit_) return;
    const std::filesystem::path path = folder_ / name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
    ++written_;
  }

  const std::filesystem::path& folder() const { return folder_; }
  int written() const { return written_; }

 private:
  std::filesystem::path folder_;
  size_t limit_;
  int written_ = 0;
};

inline int WriteSeeds(int argc, char** argv, const std::function<void(SeedFolder&)>& write) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s FOLDER [SIZE_LIMIT]\n", argv[0]);
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    SeedFolder folder(argv[1], argc == 3 ? std::strtoul(argv[2], nullptr, 0) : (size_t{1} << 21));
    write(folder);
    std::printf("%d files in %s\n", folder.written(), argv[1]);
    return folder.written() > 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
}

}  // namespace vxtest
