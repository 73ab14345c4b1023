// Writes files that record 7378's check follows all the way, one per start-up
// shape and block path, as seeds of the record evaluation fuzzer, so that it
// starts past the entry shapes and inside the decoded windows.
#include <string>

#include "tests/records/encoded_block/fixture.h"
#include "tests/support/seed_writer.h"

int main(int argc, char** argv) {
  return vxtest::WriteSeeds(argc, argv, [](vxtest::SeedFolder& out) {
    struct Seed {
      const char* name;
      int shape, call;
      uint32_t callAt;
      bool throughPusher;
      int loop;
    };
    const Seed seeds[] = {
        {"frame_k16", 1, 11, 32, false, 1},   {"frame_nopush_k19", 11, 14, 40, false, 2},
        {"stack60_k14", 20, 21, 50, false, 3}, {"short_k28", 22, 24, 60, true, 4},
        {"calljump_k17", 3, 31, 24, false, 5}, {"calljump_k16", 3, 35, 24, true, 1},
    };
    for (const Seed& s : seeds) {
      vxtest::EncodedBlockFile layout;
      layout.shape = s.shape;
      layout.call = s.call;
      layout.callAt = s.callAt;
      layout.throughPusher = s.throughPusher;
      layout.loop = s.loop;
      out.Write(std::string("encoded_block_") + s.name, layout.Build());
    }
  });
}
