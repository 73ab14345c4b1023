// Writes the catalogue's positive fixtures into a folder, one file per case,
// as the fuzzer's seed corpus (and as files of the tool's output test).
#include <cctype>
#include <string>

#include "tests/detectors/catalogue_cases.h"
#include "tests/support/seed_writer.h"

int main(int argc, char** argv) {
  return vxtest::WriteSeeds(argc, argv, [](vxtest::SeedFolder& out) {
    for (const vxtest::EntryCase& c : vxtest::CatalogueCases()) {
      std::string name = "entry" + c.label;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      out.Write(name, vxtest::BuildCase(c).file);
    }
  });
}
