// Writes the catalogue's positive fixtures into a folder, one file per case,
// as the fuzzer's seed corpus. Fixtures above the size limit are left out so
// that the fuzzer keeps to small inputs.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/detectors/catalogue_cases.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder [size limit]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder(argv[1]);
  const size_t limit = argc > 2 ? std::strtoul(argv[2], nullptr, 0) : (1u << 21);
  std::filesystem::create_directories(folder);
  int written = 0;
  for (const vxtest::EntryCase& c : vxtest::CatalogueCases()) {
    vxtest::BuiltCase built = vxtest::BuildCase(c);
    if (built.file.size() > limit) continue;
    std::string name = "entry" + c.label;
    for (char& ch : name)
      if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    std::ofstream(folder / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(built.file.data()),
               static_cast<std::streamsize>(built.file.size()));
    ++written;
  }
  std::printf("%d seeds in %s\n", written, folder.c_str());
  return written > 0 ? 0 : 1;
}
