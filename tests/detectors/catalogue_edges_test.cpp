// Edge cases of single catalogue entries, on variants of the catalogue's
// fixtures.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>
#include <tuple>

#include "detectors/detector_helpers.h"
#include "platform/zazavoz/zazavoz_test.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "tests/detectors/catalogue_cases.h"

namespace vxtest {
namespace {

const EntryCase& CaseNamed(const std::string& label) {
  for (const EntryCase& c : CatalogueCases())
    if (c.label == label) return c;
  throw std::logic_error("no case " + label);
}

// The case with its arrangement replaced.
EntryCase Variant(const std::string& label, std::function<uint32_t(PeBuilder&)> arrange) {
  EntryCase c = CaseNamed(label);
  c.arrange = std::move(arrange);
  return c;
}

Verdict Detect(const EntryCase& c) { return RunDetector(c.entry, BuildCase(c).file); }

TEST(CatalogueEdges, AProbeAtTheEndOfTheFileIsDeclinedWithoutARead) {
  // X for each: the last raw section's PointerToRawData or end plus a fixed
  // distance; the file is cut at X.
  struct Cut {
    const char* label;
    uint32_t fromFound;  // X = the offset the entry reports - this
  } cuts[] = {{"11", 0}, {"12", 0x1234}, {"41", 0}, {"45", 0x400}};
  for (const Cut& cut : cuts) {
    const EntryCase& c = CaseNamed(cut.label);
    BuiltCase built = BuildCase(c);
    Bytes file = built.file;
    file.resize(built.expected - cut.fromFound);
    WrappedFile f(file);
    HeaderSnapshot snap;
    ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
    ZazavozTestResetCounters();
    Verdict v = RunDetector(c.entry, f.object, f.handle, static_cast<uint32_t>(f.size), snap);
    ZazavozCounters n;
    ZazavozTestCounters(&n);
    EXPECT_EQ(v.accepted, 0) << cut.label;
    EXPECT_EQ(n.readCalls, 0u) << cut.label;
  }
}

TEST(CatalogueEdges, Entry10NeedsExactly0x133600Bytes) {
  BuiltCase built = BuildCase(CaseNamed("10, file of exactly 0x133600 bytes"));
  ASSERT_EQ(built.file.size(), 0x133600u);
  EXPECT_EQ(RunDetector(10, built.file).result.offset, 0x64u);
  Bytes shorter = built.file;
  shorter.pop_back();
  EXPECT_EQ(RunDetector(10, shorter).accepted, 0);
}

TEST(CatalogueEdges, Entry13DeclinesAtACandidateBeyondTheFile) {
  BuiltCase built = BuildCase(CaseNamed("13, second candidate"));
  Bytes file = built.file;
  // Below 0xF2000 bytes the first candidate lies beyond the file.
  file.resize(0xF1FFF);
  EXPECT_EQ(RunDetector(13, file).accepted, 0);
}

TEST(CatalogueEdges, PlatformBuffersAreReleasedOnEveryPath) {
  for (const char* label : {"12", "36", "37"}) {
    BuiltCase built = BuildCase(CaseNamed(label));
    const int32_t live = ZvTestLiveAllocations();
    Verdict ok = RunDetector(CaseNamed(label).entry, built.file);
    EXPECT_EQ(ok.accepted, 1) << label;
    EXPECT_EQ(ZvTestLiveAllocations(), live) << label;
    // A failed allocation declines the file.
    WrappedFile f(built.file);
    HeaderSnapshot snap;
    ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
    ZvTestFailAllocation(1);
    Verdict failed =
        RunDetector(CaseNamed(label).entry, f.object, f.handle, static_cast<uint32_t>(f.size), snap);
    ZvTestFailAllocation(0);
    EXPECT_EQ(failed.accepted, 0) << label;
    EXPECT_EQ(ZvTestLiveAllocations(), live) << label;
    // A probe that misses releases it too.
    Bytes missing = built.file;
    std::fill(missing.begin() + built.expected, missing.begin() + built.expected + 16, 0);
    EXPECT_EQ(RunDetector(CaseNamed(label).entry, missing).accepted, 0) << label;
    EXPECT_EQ(ZvTestLiveAllocations(), live) << label;
  }
}

TEST(CatalogueEdges, Entry23With7SectionsNeedsRrdata) {
  EntryCase c = Variant("23, profile P with 7 sections and .rrdata", [](PeBuilder& b) {
    return PlaceMarker(b, 0x7E000 + 0x3B000 + 0x40);  // no section named ".rrdata"
  });
  EXPECT_EQ(Detect(c).accepted, 0);
}

TEST(CatalogueEdges, Entry9WithAnEightCharacterName) {
  EntryCase c = Variant("9, data follows section 4", [](PeBuilder& b) {
    b.sections[4].name = SectionName(".rsrcabc");
    b.sections[4].characteristics = kScnData & ~0x40u;
    b.Build();
    return PlaceNullsoft(b, End(b, 4) + 0xF004, 0x200);
  });
  EXPECT_EQ(Detect(c).accepted, 0);
}

TEST(CatalogueEdges, Entry26SizeBandsAndManifestCount) {
  struct Case {
    const char* what;
    uint32_t size;
    uint32_t distance;  // 0: declined
    int manifests;
  } cases[] = {
      {"0x3F0000 < size < 0x410000 before 0x300000 < size < 0x500000", 0x400000, 0x5F000, 1},
      {"0x300000 < size < 0x500000", 0x480000, 0x16B000, 1},
      {"bounds excluded", 0x500000, 0, 1},
      {"0x1800000 < size < 0x2900000", 0x1800001, 0x26000, 1},
      {"two manifests", 0x400000, 0, 2},
  };
  for (const Case& k : cases) {
    uint32_t distance = k.distance ? k.distance : 0x5F000;
    EntryCase c = Variant("26, file of 0x400000 bytes", [&](PeBuilder& b) {
      ResourceTree& tree = ResourcesInLast(b, 0x90000);
      Bytes text = Manifest("<requestedExecutionLevel level=\"requireAdministrator\"/>");
      ResourceData& m = tree.Add(24, 1, 0x409, text);
      if (k.manifests == 2) tree.Add(24, 2, 0x409, text);
      b.Build();
      b.finalSize = k.size;
      uint32_t x = m.outFileOffset + 0x400 + distance;
      b.PokeU32(x + 0x24, 0xBE4B48A3);
      return x + 0x24;
    });
    BuiltCase built = BuildCase(c);
    Verdict v = RunDetector(26, built.file);
    EXPECT_EQ(v.accepted, k.distance ? 1 : 0) << k.what;
    if (k.distance) {
      EXPECT_EQ(v.result.offset, built.expected) << k.what;
    }
  }
}

TEST(CatalogueEdges, Entry49NeedsExactlyTwoMessageTables) {
  for (int tables : {1, 2, 3}) {
    EntryCase c = Variant("49, first message table small", [tables](PeBuilder& b) {
      ResourceTree& tree = ResourcesInLast(b, 0x100000);
      ResourceData& first = tree.Add(11, 1, 0x409, Filled(0x100));
      for (int t = 1; t < tables; ++t) tree.Add(11, static_cast<uint32_t>(t + 1), 0x409, Filled(0x100));
      b.Build();
      return PlaceEa06Tag(b, first.outFileOffset);
    });
    // With three the walk stops at two, and the first two are used.
    EXPECT_EQ(Detect(c).accepted, tables == 1 ? 0 : 1) << tables;
  }
}

TEST(CatalogueEdges, Entry40ReadsUpToFiveWholeBlocks) {
  for (uint32_t block : {4u, 5u}) {
    for (bool whole : {true, false}) {
      EntryCase c = Variant("40, A, marker in the second block", [=](PeBuilder& b) {
        b.Build();
        const uint32_t x = End(b, LastIndex(b));
        const uint32_t at = x + block * 4096 + 0x10;
        b.Poke(at, Bytes{'R', 'a', 'r', '!', 0x1A, 0x07, 0x00});
        b.finalSize = whole ? x + (block + 1) * 4096 : at + 0x100;
        return at;
      });
      Verdict v = Detect(c);
      // The fifth block is the last one read; a block cut short declines.
      EXPECT_EQ(v.accepted, block == 4 && whole ? 1 : 0) << block << whole;
    }
  }
}

TEST(CatalogueEdges, Entry7DeclinesSectionCountsWithoutAProfile) {
  BuiltCase built = BuildCase(CaseNamed("7, 5 sections"));
  WrappedFile f(built.file);
  HeaderSnapshot snap;
  ASSERT_EQ(TakeHeaderSnapshot(f.object, f.handle, &snap), 1);
  // Within the common range 3-12, but neither 3 nor 5, 8 or 12.
  for (uint32_t sections : {4u, 6u, 7u, 9u, 10u, 11u}) {
    HeaderSnapshot m = snap;
    SetField(m, Field::kNumberOfSections, 0, sections);
    EXPECT_EQ(RunDetector(7, f.object, f.handle, static_cast<uint32_t>(f.size), m).accepted, 0)
        << sections;
  }
}

TEST(CatalogueEdges, Entry24DeclinesWhenTheFirstProbeLiesOutside) {
  // section[4] so high that PointerToRawData + 0x14A00 is negative while
  // + 0x5CA00 wraps round to 0xCA00, inside the file: declined at the first.
  EntryCase c = Variant("24, second distance", [](PeBuilder& b) {
    b.sections[4].pointerToRawData = 0xFFFB0000u;
    b.sections[4].sizeOfRawData = 0;
    b.sections[4].inFile = false;
    b.Build();
    return PlaceGuid(b, 0xCA00);
  });
  EXPECT_EQ(Detect(c).accepted, 0);
}

// Where each scanning entry starts, as its text gives it: the block scans
// begin at that offset, so a marker placed there is found at it and one
// that ends just before it is not seen at all. (The catalogue's own cases
// place the marker a little behind the start, which a start read too low
// would find as well.)
TEST(CatalogueEdges, ScansBeginWhereTheTextSays) {
  enum Kind { kMarker, kGuid, kEa06Pattern, kScriptEa06, kEa06Tag };
  struct Start {
    const char* label;
    Kind kind;
    std::function<uint32_t(PeBuilder&)> start;  // null: the start lies `behind`
    uint32_t entryPoint = 0;  // set when the case's entry point lies in no section
    uint32_t behind = 0;      // before the case's own marker (a resource's data)
  };
  const auto fixed = [](uint32_t at) { return [at](PeBuilder&) { return at; }; };
  const auto lastPtr = [](uint32_t plus) {
    return [plus](PeBuilder& b) { return Ptr(b, LastIndex(b)) + plus; };
  };
  const auto firstPtr = [](PeBuilder& b) { return Ptr(b, 0); };
  const Start starts[] = {
      {"2", kMarker, firstPtr, 0x1000},  // the entry section's PointerToRawData
      {"3", kMarker, fixed(0x40000)},
      {"4", kMarker, fixed(0xC0000)},
      {"5", kMarker, lastPtr(0)},
      {"7, 3 sections", kMarker, fixed(0x56000)},
      {"7, 5 sections", kMarker, fixed(0xC0000)},
      {"7, 8 sections", kMarker, fixed(0xB0000)},
      {"15", kGuid, fixed(0x49800)},
      {"17", kMarker, fixed(0x400)},
      {"18", kMarker, fixed(0xBB000)},
      {"19, profile A", kMarker, fixed(0xA0000)},
      {"19, profile B", kMarker, fixed(0xA0000)},
      {"20, UPX1 entry section", kMarker, fixed(0x6C7000)},
      {"21", kMarker, fixed(0x40000)},
      {"22, entry point in the headers", kMarker, fixed(0x5B000)},
      {"23, profile P", kMarker, lastPtr(0x35000)},
      {"23, profile P with 7 sections and .rrdata", kMarker, fixed(0x7E000 + 0x3B000)},
      {"25, 2 sections", kMarker, firstPtr},
      {"31", kMarker, lastPtr(0)},
      // The VirtualAddress of ".rsrc" taken as a file offset.
      {"32", kMarker, [](PeBuilder& b) { return b.sections[2].outVirtualAddress; }},
      // Resource.VirtualAddress 0x100000 is the last section's start.
      {"35", kEa06Pattern, lastPtr(0)},
      {"44", kScriptEa06, lastPtr(0)},
      // Resource.VirtualAddress + Resource.Size.
      {"47", kEa06Tag, lastPtr(0x13000)},
      // The file offset of a resource's data: the first RCDATA entry, else
      // the end of the resource area; the version entry; the first or second
      // message table; the first entry of the first type above 0x25000 bytes.
      {"33, profile A, RCDATA", kMarker, nullptr, 0, 0x40},
      {"33, profile B, no RCDATA: from the end of the resource area", kMarker, nullptr},
      {"33, profile C", kMarker, nullptr},
      {"34, profile A", kMarker, nullptr, 0, 0x10},
      {"34, profile B", kMarker, nullptr, 0, 0x10},
      {"46", kEa06Tag, nullptr},
      {"48, PE32+", kMarker, nullptr, 0, 0x100},
      {"49, first message table small", kEa06Tag, nullptr},
      {"49, first message table large", kEa06Tag, nullptr},
      {"50, the first type with a large entry", kEa06Tag, nullptr},
      // RvaToOffset of the VirtualAddress of ".rsrc" (section 1).
      {"38", kMarker, nullptr, 0, 0x40},
      // The window scans: RvaToOffset(Resource.VirtualAddress), the last
      // section's start here; section[0]'s PointerToRawData.
      {"14, profile A, second window", kGuid, nullptr, 0, 0x5000},
      {"14, profile B", kGuid, nullptr, 0, 0x20},
      {"16", kGuid, firstPtr},
  };
  for (const Start& s : starts) {
    for (bool atStart : {true, false}) {
      EntryCase c = Variant(s.label, [&s, atStart, original = CaseNamed(s.label).arrange](
                                         PeBuilder& b) {
        const uint32_t own = original(b);
        b.Poke(own, Bytes(64, 0));  // the case's own marker goes
        const uint32_t start = s.start ? s.start(b) : own - s.behind;
        uint32_t at = start;
        switch (s.kind) {
          case kMarker:
            if (!atStart) at -= 0x30;  // 24 bytes, ending 0x18 before the start
            PlaceMarker(b, at);
            break;
          case kGuid:
            if (!atStart) at -= 0x20;
            PlaceGuid(b, at);
            break;
          case kEa06Pattern:
            if (!atStart) at -= 0x30;
            b.Poke(at, Bytes(std::begin(autoit::kEa06Patterns[0]), std::end(autoit::kEa06Patterns[0])));
            Grow(b, at + 0x3000);
            break;
          case kScriptEa06:
            if (!atStart) at -= 0x40;  // 56 bytes
            b.Poke(at, Au3Ea06Block());
            Grow(b, at + 0x3000);
            break;
          case kEa06Tag:
            if (!atStart) at -= 0x40;  // "EA06" at 20, the tag up to 56
            PlaceEa06Tag(b, at);
            break;
        }
        return start;
      });
      if (s.entryPoint) c.overrides.push_back({Field::kAddressOfEntryPoint, s.entryPoint});
      BuiltCase built = BuildCase(c);
      Verdict v = RunDetector(c.entry, built.file);
      EXPECT_EQ(v.accepted, atStart ? 1 : 0) << s.label << (atStart ? ", at" : ", before") << " the start";
      if (atStart && v.accepted) {
        EXPECT_EQ(v.result.offset, built.expected) << s.label;
      }
    }
  }
}

// The window searches for the Nullsoft signature: X and the window length as
// each entry's text gives them. The signature is found at X and at the last
// place the window holds it whole, and not just before X nor one byte
// further on, where it straddles the window's end. The file always reaches
// past the window, so the reads are whole.
TEST(CatalogueEdges, WindowSearchesCoverTheirWindowExactly) {
  struct Window {
    const char* label;
    std::function<uint32_t(PeBuilder&)> x;
    uint32_t length;
  };
  const auto lastEnd = [](PeBuilder& b) { return End(b, LastIndex(b)); };
  const Window windows[] = {
      {"12", [](PeBuilder& b) { return Ptr(b, LastIndex(b)) + 0x3500; }, 8192},
      // RvaToOffset(Resource.VirtualAddress 0) is 0.
      {"28", [](PeBuilder&) { return 0x3A00u; }, 4096},
      {"36", [](PeBuilder& b) { return End(b, 2) + b.sections.back().outSizeOfRawData; }, 0x6000},
      {"37",
       [](PeBuilder& b) { return End(b, 2) + b.sections.back().outSizeOfRawData + 0x11000; }, 8192},
      {"41", [lastEnd](PeBuilder& b) { return lastEnd(b) + 0x3000; }, 256},
      {"42", [lastEnd](PeBuilder& b) { return lastEnd(b) - 0x1000; }, 4096},
      {"43", [](PeBuilder& b) { return End(b, 4) + b.sections.back().outSizeOfRawData; }, 256},
      {"45", [lastEnd](PeBuilder& b) { return lastEnd(b) + 0x1A000; }, 0x500},
  };
  for (const Window& w : windows) {
    // Where the signature goes, relative to X, and whether it is found.
    const struct {
      int64_t from;
      bool found;
    } places[] = {{-16, false}, {0, true}, {w.length - 16, true}, {w.length - 15, false}};
    for (const auto& place : places) {
      EntryCase c = Variant(w.label, [&w, place, original = CaseNamed(w.label).arrange](
                                         PeBuilder& b) {
        b.Poke(original(b), Bytes(16, 0));  // the case's own signature goes
        const uint32_t x = w.x(b);
        const uint32_t at = x + static_cast<uint32_t>(place.from);
        PlaceNullsoft(b, at, 0);
        Grow(b, x + w.length + 0x100);
        return at;
      });
      BuiltCase built = BuildCase(c);
      Verdict v = RunDetector(c.entry, built.file);
      EXPECT_EQ(v.accepted, place.found ? 1 : 0) << w.label << ", X " << place.from;
      if (place.found && v.accepted) {
        EXPECT_EQ(v.result.offset, built.expected) << w.label << ", X " << place.from;
      }
    }
  }
}

// Entry 15's window scan from 0x49800: windows of 16,384 bytes, each 0x3FF0
// behind the last, so that a GUID across one window's end lies whole in the
// next; at most 100 windows.
TEST(CatalogueEdges, Entry15ScansAtMost100OverlappingWindows) {
  constexpr uint32_t kX = 0x49800, kStep = 0x3FF0;
  const struct {
    const char* what;
    uint32_t at;
    bool found;
  } places[] = {
      {"across the first window's end", kX + 0x4000 - 8, true},
      {"in the 100th window", kX + 99 * kStep + 0x20, true},
      {"behind the 100th window", kX + 99 * kStep + 0x4000 + 0x20, false},
  };
  for (const auto& place : places) {
    EntryCase c = Variant("15", [&place, original = CaseNamed("15").arrange](PeBuilder& b) {
      b.Poke(original(b), Bytes(16, 0));
      PlaceGuid(b, place.at, 0x8000);
      return place.at;
    });
    BuiltCase built = BuildCase(c);
    Verdict v = RunDetector(15, built.file);
    EXPECT_EQ(v.accepted, place.found ? 1 : 0) << place.what;
    if (place.found && v.accepted) {
      EXPECT_EQ(v.result.offset, place.at) << place.what;
    }
  }
}

// Entries 26 and 27 scan for the GUID's first doubleword from X = M +
// E.Size (+ the distance of the size band, 0x5F000 for a file of 0x400000
// bytes): not before X, and for entry 26 over its 0x6000 bytes but their
// last four.
TEST(CatalogueEdges, ManifestEntriesScanFromX) {
  const struct {
    uint32_t entry;
    int32_t from;  // the doubleword's place relative to X
    bool found;
  } places[] = {
      {26, -4, false}, {26, 0, true}, {26, 0x6000 - 5, true}, {26, 0x6000 - 4, false},
      {27, -4, false}, {27, 0, true},
  };
  for (const auto& place : places) {
    const bool admin = place.entry == 26;
    EntryCase c = Variant(admin ? "26, file of 0x400000 bytes" : "27", [&place, admin](PeBuilder& b) {
      ResourceTree& tree = ResourcesInLast(b, admin ? 0x90000 : 0x80000);
      ResourceData& m = tree.Add(
          24, 1, 0x409,
          Manifest(admin ? "<requestedExecutionLevel level=\"requireAdministrator\"/>"
                         : "<assemblyIdentity name=\"AutoIt3\"/>"));
      b.Build();
      const uint32_t x = m.outFileOffset + 0x400 + (admin ? 0x5F000 : 0);
      b.finalSize = admin ? 0x400000 : x + 0x7000;
      const uint32_t at = x + static_cast<uint32_t>(place.from);
      b.PokeU32(at, 0xBE4B48A3);
      return at;
    });
    BuiltCase built = BuildCase(c);
    Verdict v = RunDetector(place.entry, built.file);
    EXPECT_EQ(v.accepted, place.found ? 1 : 0) << place.entry << ", X " << place.from;
    if (place.found && v.accepted) {
      EXPECT_EQ(v.result.offset, built.expected) << place.entry << ", X " << place.from;
    }
  }
}

// The header values that entries 16 and 23 test on a section the probe
// reads, copied from their text: section[0] of entry 16 (VirtualSize
// 0x65000-0x67000, SizeOfRawData 0x30000-0x67000) and the section named
// ".rrdata" of entry 23 with 7 sections (SizeOfRawData 0xE500-0xF500,
// PointerToRawData 0x7E000-0x7F000), and section[4] of entry 9 (named
// ".rsrc", case and all, or with bits 0x40000040).
TEST(CatalogueEdges, SectionsReadByTheProbeMeetTheirValues) {
  for (const auto& [virtualSize, rawSize, met] :
       {std::tuple{0x65000u, 0x30000u, true}, {0x67000u, 0x67000u, true},
        {0x64FFFu, 0x30000u, false}, {0x67001u, 0x30000u, false},
        {0x65000u, 0x2FE00u, false}, {0x67000u, 0x67200u, false}}) {
    EntryCase c = Variant("16", [=](PeBuilder& b) {
      b.sections[0].virtualSize = virtualSize;
      b.sections[0].sizeOfRawData = rawSize;
      b.Build();
      return PlaceGuid(b, Ptr(b, 0) + 0x8000);
    });
    EXPECT_EQ(Detect(c).accepted, met ? 1 : 0)
        << "entry 16, VirtualSize " << std::hex << virtualSize << ", SizeOfRawData " << rawSize;
  }
  for (const auto& [rawSize, pointer, met] :
       {std::tuple{0xE500u, 0x7E000u, true}, {0xF500u, 0x7F000u, true},
        {0xE4FFu, 0x7E000u, false}, {0xF501u, 0x7E000u, false},
        {0xE500u, 0x7DFFFu, false}, {0xE500u, 0x7F001u, false}}) {
    EntryCase c = Variant("23, profile P with 7 sections and .rrdata", [=](PeBuilder& b) {
      SectionDef& s = b.sections[3];
      s.name = SectionName(".RRDATA");  // the section named N: case ignored
      s.sizeOfRawData = rawSize;
      s.pointerToRawData = pointer;
      return PlaceMarker(b, pointer + 0x3B000 + 0x40);
    });
    EXPECT_EQ(Detect(c).accepted, met ? 1 : 0)
        << "entry 23, SizeOfRawData " << std::hex << rawSize << ", PointerToRawData " << pointer;
  }
  for (const auto& [name, characteristics, met] :
       {std::tuple{".rsrc", 0u, true}, {".RSRC", 0u, false}, {".data", 0x40000040u, true},
        {".data", 0xC0000040u, true}, {".data", 0x40000000u, false}}) {
    EntryCase c = Variant("9, data follows section 4", [=](PeBuilder& b) {
      b.sections[4].name = SectionName(name);
      b.sections[4].characteristics = characteristics;
      b.Build();
      return PlaceNullsoft(b, End(b, 4) + 0xF004, 0x200);
    });
    EXPECT_EQ(Detect(c).accepted, met ? 1 : 0)
        << "entry 9, " << name << ", Characteristics " << std::hex << characteristics;
  }
}

}  // namespace
}  // namespace vxtest
