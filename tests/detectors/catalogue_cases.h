// The catalogue's fixtures: for every entry (and every profile of entries
// with several) a header assignment solved from the entry's profile rows,
// laid out by the fixture builder, with the probe content placed where the
// entry's text says that build keeps it and the offset the entry is to
// report. Shared by the catalogue tests and the fuzzer's seed generator.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/detectors/detector_fixture.h"

namespace vxtest {

struct Override {
  Field field;
  uint32_t value;
};

struct EntryCase {
  std::string label;
  uint32_t entry;
  std::vector<int> choices;         // alternative taken at each AnyOf row met
  std::vector<Override> overrides;  // header values set after solving
  // Lays the probe content out (building as it needs) and returns the
  // offset the entry is to report.
  std::function<uint32_t(PeBuilder&)> arrange;
  uint32_t id;
  uint32_t length;
  bool pe32plus = false;
};

inline void PrintTo(const EntryCase& c, std::ostream* os) { *os << "entry " << c.label; }

const std::vector<EntryCase>& CatalogueCases();

struct BuiltCase {
  Bytes file;
  uint32_t expected = 0;
  Assignment assignment;
};
BuiltCase BuildCase(const EntryCase& c);

}  // namespace vxtest
