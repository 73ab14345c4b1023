/*
 * Builds synthetic PE files for testing catalogue entries, one table row per situation an entry
 * must recognise. A row gives the entry number, the choices that select a profile variant, header
 * overrides, and a callback that edits the builder, plants a signature and returns the file offset
 * expected for it. BuildCase solves the profile, applies the overrides, creates the builder, runs
 * the callback and then produces the final bytes. The callbacks depend on that order: section
 * positions and resource offsets can be read only after a Build, so many of them build once just
 * to learn the layout and leave the real output to BuildCase.
 */
#include "tests/detectors/catalogue_cases.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "detectors/detector_helpers.h"

namespace vxtest {

// The out fields hold the layout computed by Build, so call this after Build, and again after any
// change that moves sections.
uint32_t Ptr(const PeBuilder& b, size_t i) { return b.sections[i].outPointerToRawData; }
// First file offset past the section's raw data. A section at 0x400 with 0x200 raw bytes gives
// 0x600. It has the same need for an earlier Build as Ptr.
uint32_t End(const PeBuilder& b, size_t i) {
  return b.sections[i].outPointerToRawData + b.sections[i].outSizeOfRawData;
}
// Needs at least one section: with none, the unsigned subtraction wraps to the largest size_t.
size_t LastIndex(const PeBuilder& b) { return b.sections.size() - 1; }

// The file is at least this long.
void Grow(PeBuilder& b, uint32_t size) {
  // Building yields the present length and, as a side effect, refreshes the out fields, which some
  // cases use by calling Grow with size 0. Taking the maximum of all three values means a call can
  // lengthen the file but never undo a size set earlier.
  uint32_t now = static_cast<uint32_t>(b.Build().size());
  b.finalSize = std::max({now, size, b.finalSize.value_or(0)});
}

// The AutoIt marker: the script GUID with "AU3!EA05" 16 bytes behind it.
// FindAutoItMarker and FindAutoItScriptHeader both report its start.
uint32_t PlaceMarker(PeBuilder& b, uint32_t at) {
  Bytes m = AutoItGuid();
  for (char c : std::string("AU3!EA05")) m.push_back(static_cast<uint8_t>(c));
  b.Poke(at, m);
  // The length is counted from the start of the marker, so data remains behind it for whatever
  // reads on from there. Returning the offset lets a callback end with this call.
  Grow(b, at + 0x3000);
  return at;
}
// The tail also counts from the start of the GUID, not from its end. With a tail of 0x10 at
// 0xFF200 the file is guaranteed only up to 0xFF210, just enough for the 16 bytes themselves.
// Calls that omit the tail take the default from the declaration.
uint32_t PlaceGuid(PeBuilder& b, uint32_t at, uint32_t tail) {
  b.Poke(at, AutoItGuid());
  Grow(b, at + tail);
  return at;
}
// Works like PlaceGuid, but with the Nullsoft signature; the tail again includes the signature's
// own bytes.
uint32_t PlaceNullsoft(PeBuilder& b, uint32_t at, uint32_t tail) {
  b.Poke(at, NullsoftSignature());
  Grow(b, at + tail);
  return at;
}
// "EA06" with EA06 tag A 20 bytes behind it; FindEa06Tag reports 20 bytes
// before "EA06", i.e. `at`.
uint32_t PlaceEa06Tag(PeBuilder& b, uint32_t at) {
  // The first 20 bytes at the returned offset are left as they were, so the expected result
  // differs from the first byte written here. For a start of 0x1000, "EA06" goes to 0x1014 and the
  // tag to 0x1028.
  b.Poke(at + 20, ToBytes("EA06"));
  b.Poke(at + 40, Bytes(std::begin(autoit::kEa06TagA), std::end(autoit::kEa06TagA)));
  Grow(b, at + 0x3000);
  return at;
}

// A resource section with the given tree at the start of the last section,
// at a fixed address; the Resource directory keeps the profile's size.
ResourceTree& ResourcesInLast(PeBuilder& b, uint32_t va, std::optional<uint32_t> size) {
  SectionDef& last = b.sections.back();
  // Section and directory must share this address because the tree begins at offset 0 of the
  // section. The sizes solved for the profile are dropped so that they do not pin a section that
  // now has to hold resources. A caller that wants fixed sizes must set them after this call, as
  // entry 33, profile B does.
  last.virtualAddress = va;
  last.sizeOfRawData.reset();
  last.virtualSize.reset();
  ResourceTree& tree = b.AddResources(b.sections.size() - 1, 0);
  // Without an explicit size the profile's directory size is used. A result of 0, from either
  // source, becomes 0x100, so the directory is never written as empty here.
  uint32_t dirSize = size.value_or(b.opt.directories[2].size);
  b.SetDirectory(kDirResource, va, dirSize ? dirSize : 0x100);
  return tree;
}

Bytes Filled(size_t n, uint8_t value) { return Bytes(n, value); }

// Manifest bytes with a marker text somewhere inside.
Bytes Manifest(const std::string& inner) {
  Bytes m = ToBytes("<?xml version=\"1.0\"?><assembly><trustInfo>" + inner +
                    "</trustInfo></assembly>");
  // Padding to exactly 0x400 bytes lets entries 26 and 27 compute the end of the manifest as its
  // file offset plus 0x400. Longer inner text would be cut off by the resize, so keep it short.
  m.resize(0x400, ' ');
  return m;
}


// A probe-table case: the three header values of one row and where that
// row probes; the GUID's first doubleword goes there.
EntryCase TableCase(std::string label, uint32_t entry, std::vector<int> choices, uint32_t code,
                    uint32_t init, uint32_t rsrc, const char* section,
                    std::function<uint32_t(PeBuilder&)> where) {
  std::vector<Override> overrides = {{Field::kSizeOfCode, code},
                                     {Field::kSizeOfInitializedData, init}};
  // Zero means no override, which leaves the resource address that the profile was solved with.
  if (rsrc) overrides.push_back({Field::kResourceVirtualAddress, rsrc});
  // The callback runs long after this function returns, so it captures by value. The section name
  // is still a bare pointer and must refer to text that lives as long as the case, such as a
  // string literal.
  return {std::move(label), entry, std::move(choices), std::move(overrides),
          [section, where](PeBuilder& b) {
            // A null name keeps the one from the profile. Renaming section 1 serves the rows that
            // locate their probe through a named section.
            if (section) b.sections[1].name = SectionName(section);
            // The last section's raw data and the file length are pinned so that rows counting
            // from either have fixed reference points. The Build that follows is needed before the
            // row's function may ask for section positions.
            b.sections.back().pointerToRawData = 0x100000;
            b.finalSize = 0x400000;
            b.Build();
            uint32_t x = where(b);
            b.PokeU32(x, 0xBE4B48A3);
            return x;
          },
          kIdAutoIt, 256};
}

uint32_t LastRawPtr(PeBuilder& b) { return Ptr(b, LastIndex(b)); }
// Section 1 is the one TableCase renames, so this is the S(name).ptr of the row comments below.
uint32_t Section1Ptr(PeBuilder& b) { return Ptr(b, 1); }

// Yields 26 cases: three builds and eleven further layouts for entry 29, then three builds times
// four layouts for entry 30.
std::vector<EntryCase> ProbeTableCases() {
  std::vector<EntryCase> out;
  // Entry 29: each build (build 1 with either linker) and each layout.
  const auto row21 = [](PeBuilder& b) { return LastRawPtr(b); };
  // For build 1 the choices are build, linker and layout, so {0, 1, 0} is the second linker with
  // the first layout.
  out.push_back(TableCase("29, build 1, linker 154.2", 29, {0, 1, 0}, 0xD4000, 0x46E00, 0x9D000,
                          nullptr, row21));
  // Builds 2 and 3 have no linker choice, so their second number is already the layout.
  out.push_back(TableCase("29, build 2", 29, {1, 0}, 0xD4000, 0x46E00, 0x9D000, nullptr, row21));
  out.push_back(TableCase("29, build 3", 29, {2, 0}, 0xD4000, 0x46E00, 0x9D000, nullptr, row21));
  // One further layout of entry 29 under build 1. The index is zero-based and goes straight into
  // the choices, while the labels add one. Zero for rsrc and null for section have the same "leave
  // it alone" meaning as in TableCase.
  struct Layout {
    int index;
    uint32_t code, init, rsrc;
    const char* section;
    std::function<uint32_t(PeBuilder&)> where;
  };
  // Index 0 is absent because the three build cases above already use it. Row 82 can use a
  // constant since TableCase fixes the length: 0x400000 - 0x1B43 = 0x3FE4BD.
  const std::vector<Layout> layouts = {
      {1, 0xD4000, 0x46E00, 0x9D000, nullptr, row21},
      // row 82: size - 0x1B43
      {2, 0x1000, 0x50000, 0, nullptr, [](PeBuilder&) { return 0x400000u - 0x1B43; }},
      {3, 0xD4000, 0x46E00, 0x9D000, nullptr, row21},
      // row 23: L.ptr
      {4, 0x65200, 0x3D200, 0, nullptr, row21},
      // row 18: S(.rsrc).ptr + 0x85200
      {5, 0x5000, 0x44000, 0, ".rsrc", [](PeBuilder& b) { return Section1Ptr(b) + 0x85200; }},
      // row 67: S(.rsrc).ptr + 0x2000
      {6, 0x37000, 0x2000, 0, ".rsrc", [](PeBuilder& b) { return Section1Ptr(b) + 0x2000; }},
      {7, 0xD4000, 0x46E00, 0x9D000, nullptr, row21},
      // row 4: S(.rsrc).ptr + 0x4000
      {8, 0x56000, 0x4000, 0, ".rsrc", [](PeBuilder& b) { return Section1Ptr(b) + 0x4000; }},
      // row 5: S(.rsrc).ptr + 0x13800
      {9, 0x80800, 0x1DC00, 0, ".rsrc", [](PeBuilder& b) { return Section1Ptr(b) + 0x13800; }},
      // row 3: S(.rsrc).ptr + 0x7C00
      {10, 0x34000, 0x40000, 0, ".rsrc", [](PeBuilder& b) { return Section1Ptr(b) + 0x7C00; }},
      // row 2: S(UPX0).ptr + 0x4D000
      {11, 0x1000, 0x3A000, 0, "UPX0", [](PeBuilder& b) { return Section1Ptr(b) + 0x4D000; }},
  };
  for (const Layout& l : layouts)
    out.push_back(TableCase("29, layout " + std::to_string(l.index + 1), 29, {0, 0, l.index},
                            l.code, l.init, l.rsrc, l.section, l.where));
  // Entry 30: each build and each layout, row 9 (size - 0x2FE0).
  const auto row9 = [](PeBuilder&) { return 0x400000u - 0x2FE0; };
  // With the fixed length, row 9 probes 0x400000 - 0x2FE0 = 0x3FD020 in all twelve combinations.
  for (int build = 0; build < 3; ++build)
    for (int layout = 0; layout < 4; ++layout)
      out.push_back(TableCase("30, build " + std::to_string(build + 1) + ", layout " +
                                  std::to_string(layout + 1),
                              30, {build, layout}, 0x10000, 0x3000, 0x13000, nullptr, row9));
  return out;
}

// The table is built once, on the first call, and later calls return the same vector, so
// references to its rows stay valid for the rest of the program.
const std::vector<EntryCase>& CatalogueCases() {
  static const std::vector<EntryCase> cases = [] {
  // A callback sees the builder after the choices and overrides have shaped it, so the section
  // indices it uses must exist in that variant. Entry 24, for example, sets five sections and then
  // uses index 4.
  std::vector<EntryCase> cases = {
      {"1", 1, {}, {},
       [](PeBuilder& b) {
         b.Build();
         uint32_t x = End(b, 3);
         // The first four bytes are the doubleword 0xBE4B48A3 in little-endian order, the same
         // value the probe-table cases write alone.
         b.Poke(x, Bytes{0xA3, 0x48, 0x4B, 0xBE, 0x98, 0x6C, 0x4A, 0xA9, 0x82, 0x29, 0x92, 0x76,
                         0x82, 0x85, 0x19, 0x65});
         Grow(b, x + 0x100);
         return x;
       },
       kIdAutoIt, 256},
      {"2", 2, {}, {}, [](PeBuilder& b) { b.Build(); return PlaceMarker(b, Ptr(b, 0) + 0x100); },
       kIdAutoIt, 4096},
      {"3", 3, {}, {}, [](PeBuilder& b) { return PlaceMarker(b, 0x40000 + 0x20); }, kIdAutoIt,
       4096},
      {"4", 4, {}, {}, [](PeBuilder& b) { return PlaceMarker(b, 0xC0000 + 0x20); }, kIdAutoIt,
       4096},
      {"5", 5, {}, {},
       [](PeBuilder& b) { b.Build(); return PlaceMarker(b, Ptr(b, LastIndex(b)) + 0x80); },
       kIdAutoIt, 4096},
      {"6", 6, {}, {},
       [](PeBuilder& b) {
         b.Poke(0xA7C1F, Bytes{0x38, 0x71, 0x13, 0x28, 0x95, 0x12, 0x58, 0x71, 0x63, 0x23, 0x47,
                               0x52, 0x32, 0x12, 0x83, 0x79});
         // Ends 0x20 bytes after the start at 0xA7C1F, leaving 16 bytes behind the 16 that were
         // written.
         Grow(b, 0xA7C3F);
         return 0xA7C1Fu;
       },
       kIdAutoIt, 256},
      {"7, 3 sections", 7, {0}, {}, [](PeBuilder& b) { return PlaceMarker(b, 0x56000 + 0x10); },
       kIdAutoIt, 4096},
      {"7, 5 sections", 7, {1}, {}, [](PeBuilder& b) { return PlaceMarker(b, 0xC0000 + 0x10); },
       kIdAutoIt, 4096},
      {"7, 8 sections", 7, {1}, {{Field::kNumberOfSections, 8}},
       [](PeBuilder& b) { return PlaceMarker(b, 0xB0000 + 0x10); }, kIdAutoIt, 4096},
      {"8", 8, {}, {},
       [](PeBuilder& b) { b.Build(); return PlaceNullsoft(b, End(b, 4) + 4, 0x200); },
       kIdNullsoft, 256},
      {"9, data follows section 4", 9, {}, {},
       [](PeBuilder& b) {
         b.sections[4].name = SectionName(".rsrc");
         b.Build();  // section 5's raw data follows section 4's
         return PlaceNullsoft(b, End(b, 4) + 0xF004, 0x200);
       },
       kIdNullsoft, 256},
      {"9, data elsewhere", 9, {}, {},
       [](PeBuilder& b) {
         // These bits mark the section as readable initialized data.
         b.sections[4].characteristics = 0x40000040;
         b.Build();
         // The first Build is needed to learn where section 4 ends. Section 5 is then moved 0x200
         // bytes past that point so that the two are no longer adjacent, and the second Build
         // makes Ptr report the new position.
         b.sections[5].pointerToRawData = End(b, 4) + 0x200;
         b.Build();
         return PlaceNullsoft(b, Ptr(b, 5) + 0x22404, 0x200);
       },
       kIdNullsoft, 256},
      {"10, file of exactly 0x133600 bytes", 10, {}, {},
       [](PeBuilder& b) {
         // The position is counted back from the end of the file, so the length must be exact.
         // That is why the signature is poked directly instead of through PlaceNullsoft, which may
         // lengthen the file.
         b.finalSize = 0x133600;
         b.Poke(0x64, NullsoftSignature());
         return 0x64u;  // 0x133600 - 0x13359C
       },
       kIdNullsoft, 256},
      {"11", 11, {}, {},
       [](PeBuilder& b) { b.Build(); return PlaceNullsoft(b, Ptr(b, LastIndex(b)) + 0xA04, 0x200); },
       kIdNullsoft, 256},
      {"12", 12, {}, {},
       [](PeBuilder& b) {
         b.Build();
         uint32_t x = Ptr(b, LastIndex(b)) + 0x3500;
         // The signature lies 0x1234 bytes past the base x, or 0x4734 past the section's raw
         // pointer, so reporting the base itself would not match the expected offset.
         PlaceNullsoft(b, x + 0x1234, 0x2000);
         return x + 0x1234;
       },
       kIdNullsoft, 256},
      {"13, first candidate", 13, {}, {}, [](PeBuilder& b) { return PlaceGuid(b, 0xF2000); },
       kIdAutoIt, 256},
      {"13, second candidate", 13, {}, {},
       [](PeBuilder& b) { return PlaceGuid(b, 0xFF200, 0x10); }, kIdAutoIt, 256},
      {"14, profile A, second window", 14, {0}, {},
       [](PeBuilder& b) {
         // Placing the section and the resource directory at one address makes the directory
         // resolve to the start of the last section without a real resource tree. The three cases
         // of entry 14 share this setup and differ in choices, directory size and GUID distance.
         b.sections.back().virtualAddress = 0x200000;
         b.SetDirectory(kDirResource, 0x200000, 0);
         b.Build();
         return PlaceGuid(b, Ptr(b, LastIndex(b)) + 0x5000);
       },
       kIdAutoIt, 256},
      {"14, profile A, wrapped SizeOfCode", 14, {0, 1}, {},
       [](PeBuilder& b) {
         b.sections.back().virtualAddress = 0x200000;
         b.SetDirectory(kDirResource, 0x200000, 0);
         b.Build();
         return PlaceGuid(b, Ptr(b, LastIndex(b)) + 0x10);
       },
       kIdAutoIt, 256},
      {"14, profile B", 14, {1}, {},
       [](PeBuilder& b) {
         b.sections.back().virtualAddress = 0x200000;
         b.SetDirectory(kDirResource, 0x200000, 0x8000);
         b.Build();
         return PlaceGuid(b, Ptr(b, LastIndex(b)) + 0x20);
       },
       kIdAutoIt, 256},
      {"15", 15, {}, {}, [](PeBuilder& b) { return PlaceGuid(b, 0x49800 + 0x4400); }, kIdAutoIt,
       256},
      {"16", 16, {}, {},
       [](PeBuilder& b) {
         // The virtual size is deliberately larger than the raw size. The GUID at 0x8000 still
         // falls inside the 0x30000 raw bytes.
         b.sections[0].virtualSize = 0x65000;
         b.sections[0].sizeOfRawData = 0x30000;
         b.Build();
         return PlaceGuid(b, Ptr(b, 0) + 0x8000);
       },
       kIdAutoIt, 256},
      {"17", 17, {}, {}, [](PeBuilder& b) { return PlaceMarker(b, 0x400 + 0x40); }, kIdAutoIt,
       4096},
      {"18", 18, {}, {}, [](PeBuilder& b) { return PlaceMarker(b, 0xBB000 + 0x40); }, kIdAutoIt,
       4096},
      {"19, profile A", 19, {0}, {}, [](PeBuilder& b) { return PlaceMarker(b, 0xA0000 + 0x40); },
       kIdAutoIt, 4096},
      {"19, profile B", 19, {1}, {}, [](PeBuilder& b) { return PlaceMarker(b, 0xA0000 + 0x80); },
       kIdAutoIt, 4096},
      // The UPX0 form has SizeOfRawData 0, and a section without raw data never
      // holds the entry point: only the UPX1 form can be met.
      {"20, UPX1 entry section", 20, {1}, {},
       [](PeBuilder& b) { return PlaceMarker(b, 0x6C7000 + 0x40); }, kIdAutoIt, 4096},
      {"21", 21, {}, {}, [](PeBuilder& b) { return PlaceMarker(b, 0x40000 + 0x40); }, kIdAutoIt,
       4096},
      {"22, entry point in the headers", 22, {}, {},
       [](PeBuilder& b) { return PlaceMarker(b, 0x5B000 + 0x40); }, kIdAutoIt, 4096},
      {"22, entry section with code bits", 22, {1}, {{Field::kAddressOfEntryPoint, 0x16000}},
       [](PeBuilder& b) { return PlaceMarker(b, 0x5B000 + 0x40); }, kIdAutoIt, 4096},
      {"23, profile P", 23, {0}, {},
       [](PeBuilder& b) {
         b.Build();
         return PlaceMarker(b, Ptr(b, LastIndex(b)) + 0x35000 + 0x40);
       },
       kIdAutoIt, 4096},
      {"23, profile P with 7 sections and .rrdata", 23, {0}, {{Field::kNumberOfSections, 7}},
       [](PeBuilder& b) {
         SectionDef& s = b.sections[3];
         s.name = SectionName(".rrdata");
         // Raw data ends at 0x7E000 + 0xE500 = 0x8C500, while the marker goes to 0xB9040, well
         // beyond this section. Both positions are constants, so no Build is needed before placing
         // it.
         s.sizeOfRawData = 0xE500;
         s.pointerToRawData = 0x7E000;
         return PlaceMarker(b, 0x7E000 + 0x3B000 + 0x40);
       },
       kIdAutoIt, 4096},
      {"23, 4 sections", 23, {1}, {},
       [](PeBuilder& b) { b.Build(); return PlaceMarker(b, Ptr(b, LastIndex(b)) + 0x35000); },
       kIdAutoIt, 4096},
      {"23, 5 sections", 23, {2}, {},
       [](PeBuilder& b) { b.Build(); return PlaceMarker(b, Ptr(b, LastIndex(b)) + 0x35000); },
       kIdAutoIt, 4096},
      {"23, 6 sections, .neolit", 23, {3, 1}, {},
       [](PeBuilder& b) { b.Build(); return PlaceMarker(b, Ptr(b, LastIndex(b)) + 0x35000); },
       kIdAutoIt, 4096},
      {"24, first distance", 24, {}, {{Field::kNumberOfSections, 5}},
       [](PeBuilder& b) { b.Build(); return PlaceGuid(b, Ptr(b, 4) + 0x14A00, 0x60000); },
       kIdAutoIt, 256},
      {"24, second distance", 24, {}, {{Field::kNumberOfSections, 5}},
       [](PeBuilder& b) { b.Build(); return PlaceGuid(b, Ptr(b, 4) + 0x5CA00); }, kIdAutoIt,
       256},
      {"25, 2 sections", 25, {0}, {},
       [](PeBuilder& b) { b.Build(); return PlaceMarker(b, Ptr(b, 0) + 0x40); }, kIdAutoIt, 4096},
      {"25, 4 sections", 25, {1}, {},
       [](PeBuilder& b) { b.Build(); return PlaceMarker(b, Ptr(b, 0) + 0x40); }, kIdAutoIt, 4096},
      {"25, 5 sections", 25, {2}, {},
       [](PeBuilder& b) { b.Build(); return PlaceMarker(b, Ptr(b, 0) + 0x40); }, kIdAutoIt, 4096},
      {"25, 6 sections", 25, {3}, {},
       [](PeBuilder& b) { b.Build(); return PlaceMarker(b, Ptr(b, 0) + 0x40); }, kIdAutoIt, 4096},
      {"25, 7 sections", 25, {4}, {},
       [](PeBuilder& b) { b.Build(); return PlaceMarker(b, Ptr(b, 0) + 0x40); }, kIdAutoIt, 4096},
      {"26, file of 0x400000 bytes", 26, {}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x90000);
         // Type 24 is the standard manifest resource type, and 0x409 is US English.
         ResourceData& m =
             tree.Add(24, 1, 0x409, Manifest("<requestedExecutionLevel level=\"requireAdministrator\"/>"));
         b.Build();
         b.finalSize = 0x400000;  // 0x3F0000 < size < 0x410000: distance 0x5F000
         // Adding 0x400 skips the padded manifest, and the distance that fits this file size
         // follows. The doubleword goes 0x24 bytes further, so it ends up 0x5F424 bytes after the
         // manifest's start.
         uint32_t x = m.outFileOffset + 0x400 + 0x5F000;
         b.PokeU32(x + 0x24, 0xBE4B48A3);
         return x + 0x24;
       },
       kIdAutoIt, 256},
      {"27", 27, {}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x80000);
         ResourceData& m = tree.Add(24, 1, 0x409, Manifest("<assemblyIdentity name=\"AutoIt3\"/>"));
         b.Build();
         uint32_t x = m.outFileOffset + 0x400;
         b.PokeU32(x + 8, 0xBE4B48A3);
         Grow(b, x + 0x40);
         // Grow has just set finalSize, so dereferencing it is valid. It guarantees only 0x440
         // bytes from the manifest's start; this raises that to 0x6000.
         b.finalSize = std::max<uint32_t>(*b.finalSize, m.outFileOffset + 0x6000);
         return x + 8;
       },
       kIdAutoIt, 256},
      {"28", 28, {}, {},
       [](PeBuilder& b) { return PlaceNullsoft(b, 0x3A00 + 0x20, 0x1000); }, kIdNullsoft, 256},
      {"29, row 21 at the last raw section", 29, {0, 0},
       {{Field::kSizeOfCode, 0xD4000},
        {Field::kSizeOfInitializedData, 0x46E00},
        {Field::kResourceVirtualAddress, 0x9D000}},
       [](PeBuilder& b) { b.Build(); return PlaceGuid(b, Ptr(b, LastIndex(b))); }, kIdAutoIt,
       256},
      {"30, row 9 from the end", 30, {0, 0},
       {{Field::kSizeOfCode, 0x10000},
        {Field::kSizeOfInitializedData, 0x3000},
        {Field::kResourceVirtualAddress, 0x13000}},
       [](PeBuilder& b) {
         b.finalSize = 0x8000;
         // The same row as in the probe-table cases but with a much shorter file: 0x8000 - 0x2FE0
         // = 0x5020.
         b.PokeU32(0x8000 - 0x2FE0, 0xBE4B48A3);
         return 0x8000u - 0x2FE0;
       },
       kIdAutoIt, 256},
      {"31", 31, {}, {},
       [](PeBuilder& b) { b.Build(); return PlaceMarker(b, Ptr(b, LastIndex(b)) + 0x40); },
       kIdAutoIt, 4096},
      {"32", 32, {}, {},
       [](PeBuilder& b) {
         b.sections[2].name = SectionName(".rsrc");
         b.Build();
         // The section's virtual address is used here as a file offset, without translation to its
         // raw position. Only the later Grow ensures that the file reaches that far.
         return PlaceMarker(b, b.sections[2].outVirtualAddress + 0x40);
       },
       kIdAutoIt, 4096},
      {"33, profile A, RCDATA", 33, {0}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x100000);
         Bytes script = Filled(0xBD00);
         // Type 10 is RCDATA. The marker is not part of this filler: it is poked over the built
         // file once Build has assigned the data's offset.
         ResourceData& d = tree.Add(10, 1, 0x409, script);
         b.Build();
         return PlaceMarker(b, d.outFileOffset + 0x40);
       },
       kIdAutoIt, 4096},
      {"33, profile B, no RCDATA: from the end of the resource area", 33, {1}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x100000, 0x24000);
         // Type 3 is an icon, so the tree has an entry but no RCDATA to start from.
         tree.Add(3, 1, 0x409, Filled(0x40));
         // These sizes must follow ResourcesInLast, which clears them. At 0x30000 bytes the
         // section extends past the end of the 0x24000-byte directory, where the marker is placed.
         b.sections.back().virtualSize = 0x30000;
         b.sections.back().sizeOfRawData = 0x30000;
         b.Build();
         return PlaceMarker(b, Ptr(b, LastIndex(b)) + 0x24000);
       },
       kIdAutoIt, 4096},
      {"33, profile C", 33, {2}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x100000);
         ResourceData& d = tree.Add(10, 1, 0x409, Filled(0xBD00));
         b.Build();
         return PlaceMarker(b, d.outFileOffset);
       },
       kIdAutoIt, 4096},
      {"34, profile A", 34, {0}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x100000);
         ResourceData& d = tree.Add(10, 1, 0x409, Filled(0x300));
         b.Build();
         return PlaceMarker(b, d.outFileOffset + 0x10);
       },
       kIdAutoIt, 4096},
      {"34, profile B", 34, {1}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x100000);
         ResourceData& d = tree.Add(10, 1, 0x409, Filled(0x300));
         b.Build();
         return PlaceMarker(b, d.outFileOffset + 0x10);
       },
       kIdAutoIt, 4096},
      {"35", 35, {}, {},
       [](PeBuilder& b) {
         b.sections.back().virtualAddress = 0x100000;
         b.SetDirectory(kDirResource, 0x100000, 0x5000);
         b.Build();
         uint32_t at = Ptr(b, LastIndex(b)) + 0x1010;
         b.Poke(at, Bytes(std::begin(autoit::kEa06Patterns[2]), std::end(autoit::kEa06Patterns[2])));
         Grow(b, at + 0x3000);
         return at;
       },
       kIdAutoIt, 4096},
      {"36", 36, {}, {},
       [](PeBuilder& b) {
         b.Build();
         // Section 2's raw size counts twice, once in End and once here. With raw data at 0x400
         // and a size of 0x200 the base is 0x800 and the signature goes to 0x830.
         uint32_t x = End(b, 2) + b.sections[2].outSizeOfRawData;
         return PlaceNullsoft(b, x + 0x30, 0x6000);
       },
       kIdNullsoft, 256},
      {"37", 37, {}, {},
       [](PeBuilder& b) {
         b.Build();
         // The base combines the end of section 2 with the raw size of section 4 and a constant,
         // so it does not depend on where section 4 itself lies.
         uint32_t x = End(b, 2) + b.sections[4].outSizeOfRawData + 0x11000;
         return PlaceNullsoft(b, x + 0x30, 0x2000);
       },
       kIdNullsoft, 256},
      {"38", 38, {}, {},
       [](PeBuilder& b) {
         b.sections[1].name = SectionName(".rsrc");
         b.Build();
         return PlaceMarker(b, Ptr(b, 1) + 0x40);
       },
       kIdAutoIt, 4096},
      {"39, 3 sections", 39, {0}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x100000);
         Bytes cab = Filled(0x20);
         Bytes mscf = {'M', 'S', 'C', 'F', 0, 0, 0, 0};
         // The cabinet signature begins 0x20 bytes into the resource, so the expected offset is
         // that far past the start of the data.
         cab.insert(cab.end(), mscf.begin(), mscf.end());
         cab.resize(0x200, 0x22);
         ResourceData& d = tree.Add(10, 1, 0x409, cab);
         // This first call is there for its Build, which assigns the resource's file offset. The
         // next call reads that offset in its argument, before its own Build would run.
         Grow(b, 0);
         Grow(b, d.outFileOffset + 0x1000);
         return d.outFileOffset + 0x20;
       },
       kIdCabinet, 4096},
      {"39, 4 sections, resources before .reloc", 39, {1}, {},
       [](PeBuilder& b) {
         // The tree goes into section 1 instead of the last one, so the steps of ResourcesInLast
         // are repeated by hand. The last section is moved to 0x60000 to keep it above the
         // resources at 0x50000.
         SectionDef& s = b.sections[1];
         s.virtualAddress = 0x50000;
         s.sizeOfRawData.reset();
         s.virtualSize.reset();
         ResourceTree& tree = b.AddResources(1, 0);
         b.SetDirectory(kDirResource, 0x50000, 0x100);
         b.sections.back().virtualAddress = 0x60000;
         Bytes cab = {'M', 'S', 'C', 'F', 0, 0, 0, 0};
         cab.resize(0x100, 0x22);
         ResourceData& d = tree.Add(10, 7, 0x409, cab);
         Grow(b, 0);
         Grow(b, d.outFileOffset + 0x1000);
         return d.outFileOffset;
       },
       kIdCabinet, 4096},
      {"40, A, marker in the second block", 40, {0}, {},
       [](PeBuilder& b) {
         b.Build();
         // Skips one whole 4096-byte block after the last section's raw data and 0x10 bytes more,
         // putting the archive signature in the second block. The file is then extended to five
         // blocks.
         uint32_t at = End(b, LastIndex(b)) + 4096 + 0x10;
         b.Poke(at, Bytes{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00});
         Grow(b, End(b, LastIndex(b)) + 5 * 4096);
         return at;
       },
       kIdRar, 4096},
      {"40, B", 40, {1}, {},
       [](PeBuilder& b) {
         b.Build();
         // Here the signature starts at the very first byte after the last section.
         uint32_t at = End(b, LastIndex(b));
         b.Poke(at, Bytes{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00});
         Grow(b, at + 4096);
         return at;
       },
       kIdRar, 4096},
      {"41", 41, {}, {},
       [](PeBuilder& b) { b.Build(); return PlaceNullsoft(b, End(b, LastIndex(b)) + 0x3000, 0x100); },
       kIdNullsoft, 256},
      {"42", 42, {}, {},
       [](PeBuilder& b) {
         b.Build();
         // This lands 0xF80 bytes before the end of the last section's raw data, so it is inside
         // the section only if that holds at least 0xF80 bytes.
         return PlaceNullsoft(b, End(b, LastIndex(b)) - 0x1000 + 0x80, 0x10);
       },
       kIdNullsoft, 256},
      {"43", 43, {}, {},
       [](PeBuilder& b) {
         b.Build();
         // Adds the size of the last section to the end of section 4, whatever position the last
         // section really has.
         uint32_t x = End(b, 4) + b.sections.back().outSizeOfRawData;
         return PlaceNullsoft(b, x + 0x10, 0x100);
       },
       kIdNullsoft, 256},
      {"44", 44, {}, {},
       [](PeBuilder& b) {
         b.sections.back().virtualAddress = 0x100000;
         b.SetDirectory(kDirResource, 0x100000, 0x26000);
         b.Build();
         uint32_t at = Ptr(b, LastIndex(b)) + 0x2000;
         b.Poke(at, Au3Ea06Block());
         Grow(b, at + 0x3000);
         return at;
       },
       kIdAutoIt, 4096},
      {"45", 45, {}, {},
       [](PeBuilder& b) {
         b.Build();
         return PlaceNullsoft(b, End(b, LastIndex(b)) + 0x1A000 + 0x400, 0x100);
       },
       kIdNullsoft, 256},
      {"46", 46, {}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x100000);
         ResourceData& d = tree.Add(16, 1, 0x409, Filled(0x1F0));
         b.Build();
         return PlaceEa06Tag(b, d.outFileOffset);
       },
       kIdAutoIt, 4096},
      {"47", 47, {}, {},
       [](PeBuilder& b) {
         SectionDef& last = b.sections.back();
         last.virtualAddress = 0x100000;
         // The virtual size exceeds the 0x13000-byte directory, so the tag placed right behind the
         // directory still maps inside the section, which ends at 0x120000.
         last.virtualSize = 0x20000;
         b.SetDirectory(kDirResource, 0x100000, 0x13000);
         b.Build();
         return PlaceEa06Tag(b, Ptr(b, LastIndex(b)) + 0x13000);
       },
       kIdAutoIt, 4096},
      {"48, PE32+", 48, {}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x100000);
         // The trailing true of this row reaches BuildCase as pe32plus and selects the 64-bit
         // header format.
         ResourceData& d = tree.Add(10, 1, 0x409, Filled(0x300));
         b.Build();
         return PlaceMarker(b, d.outFileOffset + 0x100);
       },
       kIdAutoIt, 4096, true},
      {"49, first message table small", 49, {}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x100000);
         // Type 11 is a message table. The order of the Add calls decides which table is first;
         // here the first has only 0x100 bytes and is the expected one.
         ResourceData& first = tree.Add(11, 1, 0x409, Filled(0x100));
         tree.Add(11, 2, 0x409, Filled(0x100));
         b.Build();
         return PlaceEa06Tag(b, first.outFileOffset);
       },
       kIdAutoIt, 4096},
      {"49, first message table large", 49, {}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x100000);
         // With 0x5000 bytes in the first table the expected position moves to the second.
         tree.Add(11, 1, 0x409, Filled(0x5000));
         ResourceData& second = tree.Add(11, 2, 0x409, Filled(0x100));
         b.Build();
         return PlaceEa06Tag(b, second.outFileOffset);
       },
       kIdAutoIt, 4096},
      {"50, the first type with a large entry", 50, {}, {},
       [](PeBuilder& b) {
         ResourceTree& tree = ResourcesInLast(b, 0x100000);
         tree.Add(3, 1, 0x409, Filled(0x100));
         // Type 3 comes first but is small, and type 9 is larger still but comes later. The
         // expected entry is therefore neither the first nor the biggest, but the first large one.
         ResourceData& big = tree.Add(5, 1, 0x409, Filled(0x25001));
         tree.Add(9, 1, 0x409, Filled(0x26000));
         b.Build();
         return PlaceEa06Tag(b, big.outFileOffset);
       },
       kIdAutoIt, 4096},
  };
  // The temporary vector lives until the loop ends, so its cases can be moved out instead of
  // copied.
  for (EntryCase& c : ProbeTableCases()) cases.push_back(std::move(c));
  return cases;
  }();
  return cases;
}

// Turns one row into the finished file, the solved assignment and the expected offset.
BuiltCase BuildCase(const EntryCase& c) {
  const EntryDescription* description = CatalogueDescription(c.entry);
  // A row that names an unknown entry is an error in the table, so it stops the test instead of
  // being skipped.
  if (!description) throw std::logic_error("no such entry");
  BuiltCase out;
  out.assignment = Solve(description->profile, c.choices);
  // Overrides come after solving so that they win over the profile's values, and before the
  // builder is created so that it is shaped by them.
  for (const Override& o : c.overrides) SetField(out.assignment.snap, o.field, 0, o.value);
  PeBuilder b = BuildFromAssignment(out.assignment, FixtureLayout{c.pe32plus});
  // Set before the callback so that its own builds already have the profile's minimum length.
  if (out.assignment.minimumSize) b.finalSize = out.assignment.minimumSize;
  // Must run before the last Build, since the pokes, section edits and sizes it leaves in the
  // builder go into the output there.
  out.expected = c.arrange(b);
  // A callback may assign finalSize outright, as entry 10 does, so the minimum is applied again.
  // It only raises the size, and an exact length holds as long as it is not below the minimum.
  if (out.assignment.minimumSize)
    b.finalSize = std::max(b.finalSize.value_or(0), out.assignment.minimumSize);
  out.file = b.Build();
  return out;
}


}  // namespace vxtest
