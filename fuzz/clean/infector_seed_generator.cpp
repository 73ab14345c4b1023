// Writes small samples of the synthetic infector as the analysis fuzzer's
// seeds: every tail and loop shape, the four alignments of the routine, a
// DLL host, and a Key of 0. The bodies are kept small (the analysis and the
// emulator do not look at their length), so that the fuzzer works on inputs
// of a few KiB.
#include <string>

#include "tests/support/infector.h"
#include "tests/support/seed_writer.h"

int main(int argc, char** argv) {
  return vxtest::WriteSeeds(argc, argv, [](vxtest::SeedFolder& out) {
    for (uint32_t i = 0; i < 12; ++i) {
      vxtest::InfectorModel model;
      model.seed = i + 1;
      model.tail = static_cast<vxtest::InfectorTail>(i % 4);
      model.loopCmp = i % 3 == 0;
      model.blockOffset = 0x40 + i;
      model.fileReads = 1 + i;
      model.bodySize = 0x1800;
      if (i == 11) model.key = 0;
      const vxtest::Infection in = vxtest::Infect(vxtest::SmallHost({.dll = i % 2 == 1}), model);
      out.Write("infected-" + std::to_string(i), in.file);
    }
  });
}
