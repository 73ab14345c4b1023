// Writes XOR-loop fixture files into a folder:
//   xor_loop_files FOLDER [size limit]
// Files named pos-* carry the loop that record 6978 confirms, files named
// neg-* miss it by one rule. They serve the scan test of the host tool and
// the records fuzzer as seeds; files above the size limit are left out.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/records/xor_loop_fixture.h"
#include "tests/support/seed_writer.h"

using vxtest::XorLoopFixture;

int main(int argc, char** argv) {
  constexpr uint32_t B = vxtest::kXorBlock;  // a constant: the lambdas use it without capturing
  const std::vector<std::pair<std::string, std::function<void(XorLoopFixture&)>>> files = {
      {"pos-first-window", [](XorLoopFixture&) {}},
      {"pos-late-window", [](XorLoopFixture& f) { f.windows = {{0, true, vxtest::WindowFill::kAllValues}}; }},
      {"pos-compare-ebx", [](XorLoopFixture& f) { f.decoder->compareEbx = true; }},
      {"pos-target-read",
       [](XorLoopFixture& f) { f.callAt = B - 3328 - 5 - 0x1400; }},
      {"pos-second-block",
       [](XorLoopFixture& f) {
         f.blocks = 2;
         f.pairRuns = {{0x1000, 49}};
         f.callAt = B + 0x2000;
       }},
      {"neg-223-pairs", [](XorLoopFixture& f) { f.decoder->head = 223; }},
      {"neg-compare-first", [](XorLoopFixture& f) { f.decoder->compareFirst = true; }},
      {"neg-low-entropy", [](XorLoopFixture& f) { f.windows = {{0, true, vxtest::WindowFill::kSixteenValues}}; }},
      {"neg-short-file", [](XorLoopFixture& f) { f.fileSize = f.rawStart + B - 1; }},
  };
  return vxtest::WriteSeeds(argc, argv, [&](vxtest::SeedFolder& out) {
    for (const auto& [name, change] : files) {
      XorLoopFixture f = vxtest::PositiveXorLoopFixture();
      change(f);
      out.Write(name + ".exe", vxtest::BuildXorLoopFile(f));
    }
  });
}
