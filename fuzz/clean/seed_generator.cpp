// Writes the seeds of the repair fuzzer: small hosts infected with each tail
// of the start-up code, moved counts at both bounds, bodies that are cut and
// bodies that are zeroed, so that mutations start from files the repair
// carries through to the end.
#include <string>

#include "tests/support/infector.h"
#include "tests/support/seed_writer.h"

int main(int argc, char** argv) {
  return vxtest::WriteSeeds(argc, argv, [](vxtest::SeedFolder& out) {
    using vxtest::InfectorTail;
    const InfectorTail tails[] = {InfectorTail::kA, InfectorTail::kB, InfectorTail::kC,
                                  InfectorTail::kD};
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
      out.Write("infected-" + std::to_string(i) + ".exe", inf.file);
    }
  });
}
