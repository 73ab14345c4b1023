// The catalogue's fixtures: for every entry (and every profile of entries
// with several) a header assignment solved from the entry's profile rows,
// laid out by the fixture builder, with the probe content placed where the
// entry's text says that build keeps it and the offset the entry is to
// report. Shared by the catalogue tests and the fuzzer's seed generator.
#pragma once

#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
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

// Layout helpers for arranging probe content.
uint32_t Ptr(const PeBuilder& b, size_t i);  // section i's PointerToRawData
uint32_t End(const PeBuilder& b, size_t i);  // ... + its SizeOfRawData
size_t LastIndex(const PeBuilder& b);
void Grow(PeBuilder& b, uint32_t size);  // the file is at least this long
// The GUID with "AU3!EA05" 16 bytes behind it, which FindAutoItMarker and
// FindAutoItScriptHeader both report at its start.
uint32_t PlaceMarker(PeBuilder& b, uint32_t at);
uint32_t PlaceGuid(PeBuilder& b, uint32_t at, uint32_t tail = 0x400);
uint32_t PlaceNullsoft(PeBuilder& b, uint32_t at, uint32_t tail);
// "EA06" 20 bytes after `at` and EA06 tag A 20 bytes behind it.
uint32_t PlaceEa06Tag(PeBuilder& b, uint32_t at);
// A resource tree at the start of the last section, at a fixed address; the
// Resource directory keeps the profile's size unless one is given.
ResourceTree& ResourcesInLast(PeBuilder& b, uint32_t va, std::optional<uint32_t> size = {});
Bytes Manifest(const std::string& inner);
Bytes Filled(size_t n, uint8_t value = 0x11);

inline void PrintTo(const EntryCase& c, std::ostream* os) { *os << "entry " << c.label; }

// The case's name as a test name: "entry" and its label, every character
// that is no letter or digit made '_'.
inline std::string CaseTestName(const EntryCase& c) {
  std::string name = "entry" + c.label;
  for (char& ch : name)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

const std::vector<EntryCase>& CatalogueCases();

struct BuiltCase {
  Bytes file;
  uint32_t expected = 0;
  Assignment assignment;
};
BuiltCase BuildCase(const EntryCase& c);

}  // namespace vxtest
