// Writes the seeds of the repair fuzzer: small hosts infected with each tail
// of the start-up code, moved counts at both bounds, bodies that are cut and
// bodies that are zeroed, so that mutations start from files the repair
// carries through to the end.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "tests/support/infector.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SEED_DIR\n", argv[0]);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path dir = argv[1];
  fs::create_directories(dir);
  using vxtest::InfectorTail;
  const InfectorTail tails[] = {InfectorTail::kA, InfectorTail::kB, InfectorTail::kC,
                                InfectorTail::kD};
  int written = 0;
  try {
    for (uint32_t i = 0; i < 8; ++i) {
      vxtest::SmallHostOptions host;
      host.dll = i % 2 == 1;
      host.sectionAlignment = i == 7 ? 0 : 0x1000;
      vxtest::InfectorModel model;
      model.seed = i + 1;
      model.tail = tails[i % 4];
      model.movedCount = i < 4 ? 257 : 512;
      // Bodies that run to the end and are cut, and one that is zeroed.
      model.bodySize = i == 5 ? 0x40000 : 0x85001;
      model.trailingBytes = i == 5 ? 200 : 0;
      const vxtest::Infection inf = vxtest::Infect(vxtest::SmallHost(host), model);
      const fs::path path = dir / ("infected-" + std::to_string(i) + ".exe");
      std::FILE* out = std::fopen(path.c_str(), "wb");
      if (!out || std::fwrite(inf.file.data(), 1, inf.file.size(), out) != inf.file.size()) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
      }
      std::fclose(out);
      ++written;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  std::printf("%d seeds in %s\n", written, dir.c_str());
  return 0;
}
