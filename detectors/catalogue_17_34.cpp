// Catalogue entries 17 to 28 and 31 to 34 (29 and 30 are the probe-table
// entries): more AutoIt builds, manifests and resource walks, and one more
// Nullsoft build.
#include <iterator>

#include "detectors/catalogue.h"
#include "detectors/probes.h"
#include "frame/le.h"
#include "peio/pe_layout.h"

namespace {

using enum Field;
using observe::Hex;
using observe::Number;
using observe::Signed;

// The first catalogue file has a function of the same name. The unnamed namespace keeps them apart
// at link time.
uint32_t SectionCountOf(const DetectorInput& in) { return pe::FhNumberOfSections(in.fileHeader); }
// Gives an RVA, not a file offset. Entry 27 passes it on as it is, since OneManifestWith expects
// an RVA; entry 28 converts it first.
uint32_t ResourceRva(const DetectorInput& in) {
  return pe::DdVirtualAddress(in.directories, pe::kDirResource);
}

// ---- entry 17 ----
constexpr Cond kEntry17Profile[] = {
    Range(kNumberOfSections, 3, 8),
    Eq(kCharacteristics, 0x0123),
    Eq(kSubsystem, 2),
    HasBits(kDllCharacteristics, 0x8000),
    In(kSizeOfCode, R(0x35000, 0xCD000), R(0x1B0000, 0x1C0000)),
    Eq(kMinorLinkerVersion, 0),
    Eq(kMinorOperatingSystemVersion, 0),
    Eq(kMinorSubsystemVersion, 0),
    In(kMajorImageVersion, V(0), V(13)),
    Range(kEntrySectionVirtualSize, 0x35000, 0x93000),
    Eq(kEntrySectionPointerToRawData, 0x400),
};
// The profile requires the raw data of the entry section to begin at 0x400, so the start is the
// same in each accepted file. Entry 2 uses the same plan without fixing that pointer.
constexpr EntryDescription kEntry17 = {17, kIdAutoIt, kLengthBlock, P(kEntry17Profile), nullptr,
                                {Scanner::kAutoItMarker, Start::kEntrySectionRaw}};

// ---- entry 18 ----
constexpr Cond kEntry18Profile[] = {
    Eq(kNumberOfSections, 4),
    Eq(kCharacteristics, 0x0123),
    Eq(kImportSize, 0x154),
    Eq(kDllCharacteristics, 0x8000),
    Linker(9, 0),
    Eq(kIatSize, 0),
    Range(kAddressOfEntryPoint, 0x16000, 0x17000),
    Range(kSizeOfCode, 0x80000, 0x81000),
    Range(kSizeOfInitializedData, 0x1D000, 0x1F000),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kSubsystem, 2),
    Os(5, 0),
    SubsystemVersion(5, 0),
    Range(kResourceSize, 0x26000, 0x27000),
    Range(kEntrySectionSizeOfRawData, 0x80000, 0x81000),
    Range(kLastSectionSizeOfRawData, 0x26000, 0x27000),
    Named(kLastSectionName, ".rsrc"),
    Named(kEntrySectionName, ".text"),
    Greater(kFileSize, 0xBA000),
};
// Both the .text and the .rsrc section are held to a band of 0x1000 bytes in raw size, which keeps
// the layout narrow enough for a constant start.
constexpr EntryDescription kEntry18 = {18, kIdAutoIt, kLengthBlock, P(kEntry18Profile), nullptr,
                                {Scanner::kAutoItMarker, Start::kFixed, 0xBB000}};

// ---- entry 19 ----
constexpr Cond kEntry19A[] = {
    Eq(kNumberOfSections, 3),
    Eq(kCharacteristics, 0x0123),
    Eq(kDllCharacteristics, 0x8000),
    Linker(9, 0),
    Eq(kImportSize, 0x3B0),
    Eq(kIatSize, 0),
    Range(kAddressOfEntryPoint, 0x10E000, 0x10F000),
    Range(kSizeOfCode, 0x42000, 0x58000),
    Range(kSizeOfInitializedData, 0x5D000, 0x5F000),
    Eq(kSizeOfUninitializedData, 0xCC000),
    Eq(kSubsystem, 2),
    Eq(kBaseOfCode, 0xCD000),
    Eq(kBaseOfData, 0x10F000),
    Os(5, 0),
    SubsystemVersion(5, 0),
    Eq(kEntrySectionSizeOfRawData, 0x42000),
    Range(kLastSectionSizeOfRawData, 0x62900, 0x7D000),
    Named(kLastSectionName, ".rsrc"),
    NamedNoCase(kEntrySectionName, "UPX1"),
};
// The last section has no name test here, only a numeric range for its characteristics. Range
// compares numbers and not flags: 0xE0000080 passes although it lacks the bits 0x60.
constexpr Cond kEntry19B[] = {
    Range(kNumberOfSections, 5, 6),
    Eq(kCharacteristics, 0x0123),
    Range(kAddressOfEntryPoint, 0x17700, 0x17900),
    Range(kSizeOfCode, 0x61500, 0x88E00),
    Eq(kSizeOfInitializedData, 0x26A00),
    Eq(kSubsystem, 2),
    Linker(9),
    Eq(kSectionAlignment, 0x1000),
    Eq(kFileAlignment, 0x200),
    Eq(kBaseOfCode, 0x1000),
    Eq(kBaseOfData, 0x7D000),
    Eq(kDllCharacteristics, 0x8000),
    Os(5),
    Range(kImportSize, 0x150, 0x160),
    Range(kResourceSize, 0x16400, 0x16500),
    Named(kEntrySectionName, ".text"),
    Eq(kEntrySectionSizeOfRawData, 0x7BE00),
    Eq(kEntrySectionCharacteristics, 0xE0000060),
    Range(kLastSectionSizeOfRawData, 0x33000, 0x49000),
    Range(kLastSectionCharacteristics, 0xE0000060, 0xE00000E0),
};
// One profile wants 3 sections and the other 5 or 6, so a file can match at most one of them.
constexpr Profile kEntry19Profiles[] = {P(kEntry19A), P(kEntry19B)};
// The size test stands outside AnyOf because it belongs to the scan plan shared by both profiles.
constexpr Cond kEntry19Profile[] = {
    AnyOf(kEntry19Profiles),
    Greater(kFileSize, 0xA0000),  // for both profiles
};
// The start equals the bound of the size test. Since that test is strict, the start always has at
// least one byte of the file behind it; raise both together.
constexpr EntryDescription kEntry19 = {19, kIdAutoIt, kLengthBlock, P(kEntry19Profile), nullptr,
                                {Scanner::kAutoItMarker, Start::kFixed, 0xA0000}};

// ---- entry 20 ----
constexpr Cond kEntry20Upx0[] = {
    Named(kEntrySectionName, "UPX0"),
    Eq(kEntrySectionSizeOfRawData, 0),
    Eq(kEntrySectionCharacteristics, 0xE0000080),
};
// The same kind of file with its entry point in the second UPX section, which does have raw data.
constexpr Cond kEntry20Upx1[] = {
    Named(kEntrySectionName, "UPX1"),
    Eq(kEntrySectionSizeOfRawData, 0x36E00),
    Eq(kEntrySectionCharacteristics, 0xE0000040),
};
// Name, raw size and characteristics are grouped, so they must fit as a set: a section named UPX0
// with raw size 0x36E00 is refused.
constexpr Profile kEntry20EntrySections[] = {P(kEntry20Upx0), P(kEntry20Upx1)};
constexpr Cond kEntry20Profile[] = {
    Eq(kSizeOfUninitializedData, 0x64000),
    Linker(8),
    Eq(kCharacteristics, 0x0123),
    Range(kNumberOfSections, 3, 4),
    Eq(kDllCharacteristics, 0x8000),
    Range(kAddressOfEntryPoint, 0x9B000, 0x9C000),
    Range(kSizeOfCode, 0x36500, 0x37500),
    Range(kSizeOfInitializedData, 0x7500, 0x8500),
    Eq(kBaseOfData, 0x9C000),
    Eq(kSubsystem, 2),
    Range(kImportSize, 0x300, 0x350),
    Range(kResourceSize, 0x6E00, 0x7000),
    AnyOf(kEntry20EntrySections),
};
// The start is fixed because an accepted entry section may be UPX0 with a raw size of 0, which
// leaves no raw data to start from.
constexpr EntryDescription kEntry20 = {20, kIdAutoIt, kLengthBlock, P(kEntry20Profile), nullptr,
                                {Scanner::kAutoItMarker, Start::kFixed, 0x6C7000}};

// ---- entry 21 ----
constexpr Cond kEntry21Profile[] = {
    Eq(kDllCharacteristics, 0x8000),
    Linker(7, 10),
    Range(kNumberOfSections, 3, 7),
    Eq(kCharacteristics, 0x010F),
    Eq(kAddressOfEntryPoint, 0x88F50),
    Eq(kSizeOfInitializedData, 0x16000),
    Eq(kSizeOfUninitializedData, 0x5E000),
    Eq(kBaseOfCode, 0x5F000),
    Eq(kBaseOfData, 0x8A000),
    Eq(kImageBase, 0x400000),
    Eq(kSubsystem, 2),
    Eq(kImportSize, 0x2EC),
    HasBits(kEntrySectionCharacteristics, 0xE0000000),
    In(kSizeOfCode, R(0x2B000, 0x42000), R(0x55000, 0x60000), R(0x80000, 0x88000),
       R(0xD0000, 0xE0000)),
};
// The fixed values agree with each other: 0x1000 plus 0x5E000 of uninitialized data gives
// BaseOfCode 0x5F000, and 0x2B000 more gives BaseOfData 0x8A000. SizeOfCode is nevertheless free
// to lie in any of four ranges.
constexpr EntryDescription kEntry21 = {21, kIdAutoIt, kLengthBlock, P(kEntry21Profile), nullptr,
                                {Scanner::kAutoItMarker, Start::kFixed, 0x40000}};

// ---- entry 22 ----
constexpr Cond kEntry22EntryNone[] = {Eq(kEntrySectionCharacteristics, 0)};
// Asks for executable and readable. A value of 0 can never contain these bits, which is why it has
// a profile of its own.
constexpr Cond kEntry22EntryCode[] = {HasBits(kEntrySectionCharacteristics, 0x60000000)};
constexpr Profile kEntry22EntrySection[] = {P(kEntry22EntryNone), P(kEntry22EntryCode)};
// The lists are tested independently and do not form rows. BaseOfCode 0x72000 is accepted with an
// entry point of 0x16000 as well as with 0xB1000. To bind values to each other, put them into
// separate profiles under AnyOf.
constexpr Cond kEntry22Profile[] = {
    Eq(kCharacteristics, 0x0123),
    Eq(kDllCharacteristics, 0x8000),
    In(kMajorLinkerVersion, V(8), V(9), V(10)),
    Eq(kMinorLinkerVersion, 0),
    Range(kNumberOfSections, 3, 5),
    In(kAddressOfEntryPoint, R(0x50, 0x70), R(0x16000, 0x18000), R(0x52800, 0x52900),
       R(0xB1000, 0xB1500)),
    In(kSizeOfInitializedData, V(0x2000), R(0x2D000, 0x2F000), R(0xA000, 0xA500),
       R(0x44000, 0xE8000)),
    In(kSizeOfUninitializedData, V(0), R(0x5C000, 0x7D500)),
    Range(kSizeOfCode, 0x37000, 0x170000),
    In(kBaseOfCode, V(0x1000), V(0x5D000), V(0x72000)),
    Range(kBaseOfData, 0x67000, 0xB2000),
    Eq(kImageBase, 0x400000),
    Eq(kSubsystem, 2),
    Range(kImportSize, 0x118, 0x3B0),
    In(kIatSize, V(0), R(0x810, 0x850)),
    AnyOf(kEntry22EntrySection),  // Characteristics 0 or with bits 0x60000000
};
// One constant start serves all the combinations the profile allows, so it must not lie behind the
// block of any build that is to be found.
constexpr EntryDescription kEntry22 = {22, kIdAutoIt, kLengthBlock, P(kEntry22Profile), nullptr,
                                {Scanner::kAutoItMarker, Start::kFixed, 0x5B000}};

// ---- entry 23 ----
constexpr Cond kEntry23P[] = {
    HasBits(kDllCharacteristics, 0x8000),
    Eq(kCharacteristics, 0x0123),
    In(kMajorLinkerVersion, V(8), V(10)),
    Eq(kMinorLinkerVersion, 0),
    Range(kAddressOfEntryPoint, 0x16000, 0x54000),
    In(kBaseOfData, V(0x67000), V(0x82000)),
    Range(kNumberOfSections, 4, 7),
    Range(kSizeOfCode, 0x65000, 0xA3000),
    Eq(kImageBase, 0x400000),
    Eq(kSubsystem, 2),
    Range(kImportSize, 0x100, 0x155),
    Range(kIatSize, 0x700, 0x850),
    Range(kEntrySectionSizeOfRawData, 0x65000, 0x81000),
    HasBits(kEntrySectionCharacteristics, 0x60000020),
};
// When profile P fails, by NumberOfSections.
constexpr Cond kEntry23Sections4[] = {
    Eq(kNumberOfSections, 4),
    Eq(kCharacteristics, 0x010F),
    Range(kAddressOfEntryPoint, 0x42200, 0x42400),
    Range(kSizeOfCode, 0x4E000, 0x50000),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kSubsystem, 2),
    Linker(7, 10),
    Eq(kBaseOfData, 0x50000),
    Eq(kDllCharacteristics, 0x8000),
    Range(kImportSize, 0x100, 0x150),
    Range(kResourceSize, 0x15000, 0x16000),
    Eq(kEntrySectionPointerToRawData, 0x400),
    Eq(kEntrySectionCharacteristics, 0x60000020),
    Named(kLastSectionName, ".rsrc"),
    Eq(kLastSectionCharacteristics, 0x40000040),
};
// The only one of the four profiles with uninitialized data of a fixed size other than zero. Its
// code size is small, at most 0x7800, while the resources take more than 0x58000.
constexpr Cond kEntry23Sections5[] = {
    Eq(kNumberOfSections, 5),
    Eq(kCharacteristics, 0x0123),
    Range(kAddressOfEntryPoint, 0x104300, 0x104400),
    Range(kSizeOfCode, 0x7400, 0x7800),
    Eq(kSizeOfUninitializedData, 0x8E800),
    Eq(kSubsystem, 2),
    Linker(10, 0),
    Eq(kBaseOfData, 0x1000),
    Eq(kDllCharacteristics, 0x8000),
    Range(kImportSize, 0x150, 0x180),
    Range(kResourceSize, 0x58000, 0x59000),
    Range(kEntrySectionSizeOfRawData, 0x1D00, 0x2000),
    Eq(kEntrySectionCharacteristics, 0xE0000020),
};
// Here the last section must be named .rrdata. The probe does not look that section up by name for
// 6 sections; it takes the last raw section.
constexpr Cond kEntry23Sections6[] = {
    Eq(kNumberOfSections, 6),
    Eq(kCharacteristics, 0x010F),
    Range(kAddressOfEntryPoint, 0x1500, 0x1800),
    Range(kSizeOfCode, 0x800, 0xC00),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kSubsystem, 2),
    Linker(6),
    Eq(kBaseOfData, 0x2000),
    Range(kImportSize, 0x50, 0xA0),
    Range(kResourceSize, 0x15000, 0x16000),
    Eq(kEntrySectionPointerToRawData, 0x400),
    Eq(kEntrySectionCharacteristics, 0x60000020),
    Named(kLastSectionName, ".rrdata"),
    Eq(kLastSectionCharacteristics, 0xE0000020),
};
// The first profile covers 4 to 7 sections and the others one count each. With 7 sections only the
// first can match, and the probe relies on that count to choose its start.
constexpr Profile kEntry23Profiles[] = {P(kEntry23P), P(kEntry23Sections4), P(kEntry23Sections5),
                                        P(kEntry23Sections6)};
constexpr Cond kEntry23EntryText[] = {Named(kEntrySectionName, ".text")};
constexpr Cond kEntry23EntryNeolit[] = {Named(kEntrySectionName, ".neolit")};
constexpr Profile kEntry23EntryNames[] = {P(kEntry23EntryText), P(kEntry23EntryNeolit)};
// Both conditions must hold. The name test is kept out of the profiles so that it applies to all
// four: a file that fits one of them but has an entry section with a third name is declined.
constexpr Cond kEntry23Profile[] = {
    AnyOf(kEntry23Profiles),
    AnyOf(kEntry23EntryNames),  // whichever profile matched
};
// With 7 sections, the section named ".rrdata", read by the probe.
constexpr Cond kEntry23Rrdata[] = {
    Range(kSectionSizeOfRawData, 0xE500, 0xF500),
    Range(kSectionPointerToRawData, 0x7E000, 0x7F000),
};
int32_t ProbeEntry23(const DetectorInput& in, int32_t* offset) {
  int32_t start = 0;
  // Relies on the profile having been met, so the other branch sees 4, 5 or 6 sections.
  if (SectionCountOf(in) == 7) {
    uint8_t rrdata[pe::kSectionHeaderSize];
    if (!SectionByName(in, ".rrdata", rrdata)) return 0;
    DetectorInput atRrdata = in;
    atRrdata.section = rrdata;
    // The conditions are tested on a copy of the input that points to the section just found. Its
    // raw pointer and size must fit before the distance below means anything.
    if (!Meets(P(kEntry23Rrdata), atRrdata)) return 0;
    // The pointer is between 0x7E000 and 0x7F000 here, so the start is between 0xB9000 and
    // 0xBA000. That is well behind the section itself, whose raw size is at most 0xF500.
    start = Offset(pe::ShPointerToRawData(rrdata) + 0x3B000);
  } else {
    // A last raw section at 0x90000 gives the start 0xC5000.
    start = Offset(pe::ShPointerToRawData(in.lastRawSection) + 0x35000);
  }
  return FindAutoItMarker(in.handle, in.size, start, offset, in.object);
}
constexpr EntryDescription kEntry23 = {23, kIdAutoIt, kLengthBlock, P(kEntry23Profile), ProbeEntry23,
                                {}};

// ---- entry 24 ----
constexpr Cond kEntry24Profile[] = {
    // no NumberOfSections test
    Eq(kCharacteristics, 0x0123),
    Linker(8, 0),
    Eq(kBaseOfData, 0x67000),
    Eq(kBaseOfCode, 0x1000),
    Os(4),
    SubsystemVersion(4),
    Eq(kSubsystem, 2),
    Eq(kDllCharacteristics, 0x8000),
    Eq(kImageBase, 0x400000),
    Eq(kFileAlignment, 0x200),
    Eq(kSectionAlignment, 0x1000),
};
// Counted from the raw data of section[4], nearest first. The loop depends on this order.
constexpr uint32_t kEntry24Distances[] = {0x14A00, 0x5CA00};
int32_t ProbeEntry24(const DetectorInput& in, int32_t* offset) {
  uint8_t section[pe::kSectionHeaderSize];
  // The profile does not test the section count, so this lookup is the point where a file without
  // a usable section[4] is declined.
  if (!SectionByIndex(in, 4, section)) return 0;
  for (uint32_t d : kEntry24Distances) {
    int32_t x = Offset(pe::ShPointerToRawData(section) + d);
    // Returning is enough, as the next distance is larger and would lie even further out. With the
    // raw data at 0x90000 the two positions are 0xA4A00 and 0xECA00.
    if (!InsideOpen(in, x)) return 0;
    uint8_t probe[1024];
    // Only the first four bytes are compared, but all 1024 must be readable. A candidate closer
    // than that to the end of the file stops the probe, and the second distance is not tried.
    if (!ExactProbe(in, x, probe, sizeof probe)) return 0;
    if (LoadU32(probe) == kAutoItLeadingDword) {
      *offset = x;
      return 1;
    }
    Note<ProbeStep::kBytes>(in.observer, false, Hex(x), observe::Bytes(probe, 4),
                            observe::Bytes(autoit::kScriptGuid, 4));
  }
  // Both positions were read and neither began with the doubleword.
  Note<ProbeStep::kNoCandidate>(in.observer, false, Number(std::size(kEntry24Distances)),
                                Hex(kAutoItLeadingDword));
  return 0;
}
constexpr EntryDescription kEntry24 = {24, kIdAutoIt, kLengthProbe, P(kEntry24Profile), ProbeEntry24,
                                {}};

// ---- entry 25 ----
constexpr Cond kEntry25Sections2[] = {
    Eq(kNumberOfSections, 2),
    Range(kAddressOfEntryPoint, 0x10000, 0xD0000),
    Eq(kSizeOfCode, 0x7BE00),
    Eq(kSizeOfInitializedData, 0x12800),
    Eq(kSizeOfUninitializedData, 0),
    AtLeast(kMajorLinkerVersion, 2),
    Eq(kImportSize, 0x8F),
    Range(kEntrySectionSizeOfRawData, 0x25800, 0x39600),
};
// The range of the characteristics works together with the HasBits test in kEntry25Profile.
// 0xE0000040 lies in the range but lacks bit 0x20 and is refused; 0xE0000020 and 0xE0000060 pass.
constexpr Cond kEntry25Sections4[] = {
    Eq(kNumberOfSections, 4),
    Eq(kAddressOfEntryPoint, 0x17770),
    Range(kSizeOfCode, 0x7BE00, 0x9D800),
    Range(kSizeOfInitializedData, 0x14200, 0x95BA00),
    AtMost(kSizeOfUninitializedData, 0x7CDB4),
    Eq(kImportSize, 0x154),
    Named(kEntrySectionName, ".text"),
    Range(kEntrySectionSizeOfRawData, 0x7BE00, 0x7C000),
    Eq(kEntrySectionPointerToRawData, 0x400),
    Range(kEntrySectionCharacteristics, 0xE0000020, 0xE0000060),
};
// Differs from the four-section profile only in the count and in the ranges for code and
// initialized data, so a change to the entry section tests probably concerns both.
constexpr Cond kEntry25Sections5[] = {
    Eq(kNumberOfSections, 5),
    Eq(kAddressOfEntryPoint, 0x17770),
    Range(kSizeOfCode, 0x7BE00, 0x308E00),
    Range(kSizeOfInitializedData, 0x26A00, 0x35E600),
    AtMost(kSizeOfUninitializedData, 0x7CDB4),
    Eq(kImportSize, 0x154),
    Named(kEntrySectionName, ".text"),
    Range(kEntrySectionSizeOfRawData, 0x7BE00, 0x7C000),
    Eq(kEntrySectionPointerToRawData, 0x400),
    Range(kEntrySectionCharacteristics, 0xE0000020, 0xE0000060),
};
// The strictest profile of the group: entry point, code size and data sizes are single values, and
// only here are the two alignments and the minor linker version tested.
constexpr Cond kEntry25Sections6[] = {
    Eq(kNumberOfSections, 6),
    Eq(kAddressOfEntryPoint, 0xF2000),
    Eq(kSizeOfCode, 0x92C00),
    Eq(kSizeOfInitializedData, 0x26A00),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kSectionAlignment, 0x1000),
    Eq(kFileAlignment, 0x200),
    Eq(kMinorLinkerVersion, 0),
    Eq(kImportSize, 0x154),
    Eq(kEntrySectionCharacteristics, 0xE0000020),
};
// The entry section name and raw size are left open here, and the entry point may lie anywhere
// from 0x17770, the fixed value of the smaller layouts, up to 0x10596E.
constexpr Cond kEntry25Sections7[] = {
    Eq(kNumberOfSections, 7),
    Range(kAddressOfEntryPoint, 0x17770, 0x10596E),
    Range(kSizeOfCode, 0x7BE00, 0x135E00),
    Range(kSizeOfInitializedData, 0x26A00, 0x26C00),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kImportSize, 0x154),
    Range(kEntrySectionCharacteristics, 0xE0000020, 0xE0000060),
};
// 3 sections: declined.
constexpr Profile kEntry25BySections[] = {P(kEntry25Sections2), P(kEntry25Sections4),
                                          P(kEntry25Sections5), P(kEntry25Sections6),
                                          P(kEntry25Sections7)};
// Holds what the layouts have in common. The count range admits 3, but no profile in the list
// accepts it, so AnyOf declines the file.
constexpr Cond kEntry25Profile[] = {
    Range(kNumberOfSections, 2, 7),
    Eq(kCharacteristics, 0x0123),
    Eq(kBaseOfData, 0x7D000),
    Eq(kSubsystem, 2),
    Eq(kDllCharacteristics, 0x8000),
    HasBits(kEntrySectionCharacteristics, 0xE0000020),
    AnyOf(kEntry25BySections),
};
// The scan starts at the first section and not at the entry section. The two can differ: with 6
// sections the entry point is 0xF2000, far above BaseOfData 0x7D000.
constexpr EntryDescription kEntry25 = {25, kIdAutoIt, kLengthBlock, P(kEntry25Profile), nullptr,
                                {Scanner::kAutoItMarker, Start::kFirstSectionRaw}};

// ---- entries 26 and 27: the manifest, then the script block behind it ----
constexpr int32_t kManifestType = 24;
// Exactly one manifest is wanted, but there is room for more, so that a second one shows up in the
// count and leads to a refusal. Type 24 is the standard resource type for manifests.
constexpr int32_t kManifestCapacity = 5;
// The size of one stack buffer, 24 KiB, that probes 26 and 27 use twice: first to search the
// manifest, then to search for the script block.
constexpr int32_t kManifestWindow = 0x6000;
// level="requireAdministrator"
constexpr uint8_t kAdministratorLevel[] = {'l', 'e', 'v', 'e', 'l', '=', '"', 'r', 'e', 'q',
                                           'u', 'i', 'r', 'e', 'A', 'd', 'm', 'i', 'n', 'i',
                                           's', 't', 'r', 'a', 't', 'o', 'r', '"'};
// The text is spelled as single characters so that it has no terminating zero. A string literal
// would make it 29 bytes, and the search would then also demand a zero behind the closing quote.
static_assert(sizeof kAdministratorLevel == 28);
// name="AutoIt3"
constexpr uint8_t kAutoItName[] = {'n', 'a', 'm', 'e', '=', '"', 'A',
                                   'u', 't', 'o', 'I', 't', '3', '"'};
static_assert(sizeof kAutoItName == 14);

// The one manifest below the resource directory at rva, found in the window
// at M = its file offset (0 < M <= size). True with M and the entry.
bool OneManifestWith(const DetectorInput& in, uint32_t rva, const uint8_t* text, int32_t length,
                     uint8_t* window, int32_t* manifest, ResourceDataEntry* entry) {
  ResourceDataEntry entries[kManifestCapacity];
  int32_t count = 0;
  // The search goes by resource type below the directory at rva. Its failure ends the test before
  // count or the entries are used.
  if (!CollectResourceData(in.handle, rva, in.size, kManifestType, entries, kManifestCapacity,
                           &count, in.object))
    return false;
  if (count != 1) {
    Note<ProbeStep::kResourceCount>(in.observer, false, Number(static_cast<uint32_t>(count)),
                                    Number(kManifestType), observe::Text("1"));
    return false;
  }
  // OffsetToData of a resource data entry is an RVA despite its name, so it must be converted
  // before it is used to read the file.
  int32_t m = RvaToFileOffset(in, entries[0].OffsetToData);
  // Zero and negative values are sorted out while m is still signed; only a positive m reaches the
  // unsigned comparison with the size.
  if (m <= 0 || static_cast<uint32_t>(m) > in.size) {
    Note<ProbeStep::kOutsideRange>(in.observer, false, Signed(m), Hex(1), Hex(in.size));
    return false;
  }
  int32_t hit = 0;
  // The position of the text is dropped. It only proves that this is the expected manifest; the
  // callers continue from the start of the manifest and its size.
  if (!WindowSearch(in, m, window, kManifestWindow, text, length, &hit)) return false;
  *manifest = m;
  *entry = entries[0];
  return true;
}

// Entry bytes without a condition may have any value, such as 1 to 3 and 7 to 11. The last section
// must be .rsrc, which the probe needs because it takes that section as the root of the resource
// tree.
constexpr Cond kEntry26Profile[] = {
    Eq(kCharacteristics, 0x0123),
    Eq(kNumberOfSections, 2),
    Range(kMajorSubsystemVersion, 4, 7),
    Eq(kMajorImageVersion, 0),
    Range(kSizeOfCode, 0x7B000, 0x80000),
    Range(kAddressOfEntryPoint, 0x10000, 0x60000),
    Eq(kFileAlignment, 0x200),
    Eq(kSizeOfHeaders, 0x400),
    Eq(kDllCharacteristics, 0x8000),
    Range(kImportSize, 0x80, 0xF0),
    EB(0, 0xB8), EB(4, 0x00), EB(5, 0x50), EB(6, 0x64),
    EB(12, 0x00), EB(13, 0x64), EB(20, 0x33), EB(21, 0xC0),
    NamedNoCase(kEntrySectionName, ".text"),
    NamedNoCase(kLastSectionName, ".rsrc"),
};
// The distance behind the manifest, by file size (bounds excluded), tested in
// this order.
struct SizeBand {
  // Both bounds are exclusive: a file of exactly 0x3F0000 bytes is not in the second band and
  // falls to the third.
  uint32_t above;
  uint32_t below;
  uint32_t distance;
};
// The order matters because the second band lies inside the third. A size of 0x400000 fits both
// and must get the distance 0x5F000; 0x350000 fits only the third and gets 0x16B000.
constexpr SizeBand kEntry26Bands[] = {
    {0x1800000, 0x2900000, 0x26000},
    {0x3F0000, 0x410000, 0x5F000},
    {0x300000, 0x500000, 0x16B000},
};
int32_t ProbeEntry26(const DetectorInput& in, int32_t* offset) {
  uint8_t window[kManifestWindow];
  int32_t m = 0;
  ResourceDataEntry manifest{};
  // The root is the start of the last raw section and not the resource directory entry, which is
  // what entry 27 uses.
  if (!OneManifestWith(in, pe::ShVirtualAddress(in.lastRawSection), kAdministratorLevel,
                       sizeof kAdministratorLevel, window, &m, &manifest))
    return 0;
  const SizeBand* band = nullptr;
  for (const SizeBand& b : kEntry26Bands) {
    if (b.above < in.size && in.size < b.below) {
      band = &b;
      // The first fit wins, so that a narrow band placed earlier takes precedence over a wider
      // one.
      break;
    }
  }
  // Sizes between the bands, such as 0x600000, have no known distance and are declined.
  if (!band) {
    Note<ProbeStep::kSizeBand>(in.observer, false, Hex(in.size));
    return 0;
  }
  // A manifest at 0xA0000 of size 0x400 in a file of 0x400000 bytes gives 0xA0400 + 0x5F000 =
  // 0xFF400.
  int32_t x = Add(Add(m, manifest.Size), band->distance);
  // The window can be overwritten now, since position and size of the manifest were copied out.
  // The full 0x6000 bytes must be there; entry 27 is content with less.
  if (!InsideOpen(in, x) || !ExactProbe(in, x, window, kManifestWindow)) return 0;
  // The result is an index into the window, negative when nothing was found, so x has to be added
  // to get the file offset.
  int32_t i = DoublewordScan(in, x, window, kManifestWindow);
  if (i < 0) return 0;
  *offset = Add(x, static_cast<uint32_t>(i));
  return 1;
}
constexpr EntryDescription kEntry26 = {26, kIdAutoIt, kLengthProbe, P(kEntry26Profile), ProbeEntry26,
                                {}};

// ---- entry 27 ----
constexpr Cond kEntry27Profile[] = {
    Eq(kCharacteristics, 0x0123),
    Range(kNumberOfSections, 4, 6),
    Range(kMajorSubsystemVersion, 4, 5),
    AtMost(kMajorImageVersion, 10),
    Range(kSizeOfCode, 0x50000, 0xC7800),
    Range(kAddressOfEntryPoint, 0x10000, 0x60000),
    Eq(kFileAlignment, 0x200),
    Eq(kSizeOfHeaders, 0x400),
    Eq(kDllCharacteristics, 0x8000),
    Range(kImportSize, 0x118, 0x154),
    Range(kResourceVirtualAddress, 0x80000, 0xAB000),
    EB(0, 0xE8), EB(4, 0x00), EB(5, 0xE9), EB(9, 0xFF),
};
int32_t ProbeEntry27(const DetectorInput& in, int32_t* offset) {
  uint8_t window[kManifestWindow];
  int32_t m = 0;
  ResourceDataEntry manifest{};
  // The resource directory is the root here because the profile places no condition on the last
  // section, so the resources may be elsewhere.
  if (!OneManifestWith(in, ResourceRva(in), kAutoItName, sizeof kAutoItName, window, &m,
                       &manifest))
    return 0;
  // The block is expected directly behind the manifest, or within one window after it, with no
  // distance to add. A manifest at 0xB0000 of size 0x300 gives x = 0xB0300.
  int32_t x = Add(m, manifest.Size);
  if (!InsideOpen(in, x)) return 0;
  int32_t r = ReadWindow(in, x, window, kManifestWindow);
  if (r < 0) return 0;
  // A short read near the end of the file is accepted, but fewer than 4 bytes cannot hold the
  // doubleword that is searched.
  if (r < 4) {
    Note<ProbeStep::kShortRead>(in.observer, false, Number(static_cast<uint32_t>(r)), Hex(x),
                                Number(4));
    return 0;
  }
  // The scan is given r and not the size of the window. After a short read the rest of the buffer
  // may still hold data from the manifest search, and a hit there would give a false offset.
  int32_t i = DoublewordScan(in, x, window, r);
  if (i < 0) return 0;
  *offset = Add(x, static_cast<uint32_t>(i));
  return 1;
}
constexpr EntryDescription kEntry27 = {27, kIdAutoIt, kLengthProbe, P(kEntry27Profile), ProbeEntry27,
                                {}};

// ---- entry 28 ----
constexpr Cond kEntry28Profile[] = {
    Eq(kNumberOfSections, 5),
    Eq(kCharacteristics, 0x010F),
    AtLeast(kTimeDateStamp, 0x4B1A0000),
    Eq(kAddressOfEntryPoint, 0x323C),
    Eq(kSizeOfCode, 0x5C00),
    Eq(kSizeOfInitializedData, 0x1D400),
    Eq(kSizeOfUninitializedData, 0x400),
    Linker(6, 0),
    Eq(kFileAlignment, 0x200),
    Eq(kBaseOfData, 0x7000),
    Eq(kDllCharacteristics, 0x8000),
    Eq(kImportSize, 0xB4),
    Range(kResourceSize, 0x3D00, 0x3E00),
    Range(kIatSize, 0x280, 0x2A0),
    Eq(kEntrySectionSizeOfRawData, 0x5C00),
    Eq(kEntrySectionCharacteristics, 0xE0000020),
    Range(kLastSectionSizeOfRawData, 0x14E00, 0x17E00),
    Eq(kLastSectionCharacteristics, 0xE0000040),
    Named(kEntrySectionName, ".text"),
    Named(kLastSectionName, ".rsrc"),
};
int32_t ProbeEntry28(const DetectorInput& in, int32_t* offset) {
  int32_t resources = RvaToFileOffset(in, ResourceRva(in));
  if (resources < 0) {  // no file offset: nothing to add the distance to
    Note<ProbeStep::kBelow>(in.observer, false, Signed(resources), Signed(0));
    return 0;
  }
  // The profile wants a ResourceSize between 0x3D00 and 0x3E00, so the search begins 0x300 to
  // 0x400 bytes before the end of the resource directory.
  int32_t x = Add(resources, 0x3A00);
  if (!InsideFrom0(in, x)) return 0;
  // A stack buffer, so the returns below have nothing to release, unlike the heap window of entry
  // 12.
  uint8_t window[4096];
  int32_t found = 0;
  // The hit goes to a local variable first, so the caller's offset stays unchanged if the position
  // is then refused.
  if (!WindowSearch(in, x, window, sizeof window, kNullsoftSignature, sizeof kNullsoftSignature,
                    &found))
    return 0;
  // An offset of zero or less is not accepted as the start of installer data, even when the search
  // reports success.
  if (found <= 0) {
    Note<ProbeStep::kBelow>(in.observer, false, Signed(found), Signed(1));
    return 0;
  }
  *offset = found;
  return 1;
}
constexpr EntryDescription kEntry28 = {28, kIdNullsoft, kLengthProbe, P(kEntry28Profile), ProbeEntry28,
                                {}};

// ---- entry 31 ----
constexpr Cond kEntry31Profile[] = {
    Eq(kNumberOfSections, 3),
    Eq(kCharacteristics, 0x010F),
    Eq(kSubsystem, 2),
    Eq(kDllCharacteristics, 0x8000),
    Eq(kSizeOfCode, 0),
    Range(kSizeOfInitializedData, 0x45500, 0x46500),
    Range(kSizeOfUninitializedData, 0x69500, 0x6A500),
    Linker(7, 10),
    Eq(kMinorOperatingSystemVersion, 0),
    Eq(kMinorSubsystemVersion, 0),
    ImageVersion(0, 0),
    Range(kLastSectionSizeOfRawData, 0x29000, 0x38000),
};
// SizeOfCode must be 0 here, so the headers give no code size to go by. The start is taken from
// the last raw section, whose raw size the profile limits to between 0x29000 and 0x38000.
constexpr EntryDescription kEntry31 = {31, kIdAutoIt, kLengthBlock, P(kEntry31Profile), nullptr,
                                {Scanner::kAutoItMarker, Start::kLastRawSectionRaw}};

// ---- entry 32 ----
constexpr Cond kEntry32Profile[] = {
    In(kNumberOfSections, V(7), V(10), V(11)),
    Eq(kCharacteristics, 0x0123),
    Linker(9, 0),
    Eq(kDllCharacteristics, 0x8000),
    Eq(kAddressOfEntryPoint, 0x17770),
    Eq(kSubsystem, 2),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x140, 0x170),
    Eq(kIatSize, 0),
    NamedNoCase(kEntrySectionName, ".text"),
    HasBits(kEntrySectionCharacteristics, 0xE0000020),
};
// The VirtualAddress of the section named ".rsrc", taken as a file offset.
int32_t ProbeEntry32(const DetectorInput& in, int32_t* offset) {
  uint8_t resources[pe::kSectionHeaderSize];
  // The section is looked up by name because the profile allows 7, 10 or 11 sections and does not
  // say which of them holds the resources.
  if (!SectionByName(in, ".rsrc", resources)) return 0;
  // No conversion is done: a VirtualAddress of 0xA9000 starts the scan at file offset 0xA9000.
  // Passing it through RvaToFileOffset would move the start.
  return FindAutoItMarker(in.handle, in.size, Offset(pe::ShVirtualAddress(resources)), offset,
                          in.object);
}
constexpr EntryDescription kEntry32 = {32, kIdAutoIt, kLengthBlock, P(kEntry32Profile), ProbeEntry32,
                                {}};

// ---- entry 33 ----
constexpr Cond kEntry33A[] = {
    Eq(kNumberOfSections, 4),
    Range(kSizeOfCode, 0x7B000, 0x82000),
    Range(kSizeOfInitializedData, 0x1D000, 0x2F0000),
    Eq(kSizeOfUninitializedData, 0),
    Range(kAddressOfEntryPoint, 0x16000, 0x18000),
    Eq(kSubsystem, 2),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x140, 0x160),
    Range(kResourceSize, 0x24000, 0x300000),
    Eq(kBaseRelocSize, 0),
    Range(kIatSize, 0x600, 0xA00),
    Named(kEntrySectionName, ".text"),
    HasBits(kEntrySectionCharacteristics, 0x60000020),
};
// Unlike the four-section profile, this one tests neither the entry point nor the size of the base
// relocations.
constexpr Cond kEntry33B[] = {
    Eq(kNumberOfSections, 6),
    Range(kSizeOfCode, 0x88000, 0x90000),
    Range(kSizeOfInitializedData, 0x78000, 0x800000),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kSubsystem, 2),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x160, 0x1A0),
    Range(kResourceSize, 0x24000, 0x50000),
    Range(kIatSize, 0x600, 0xA00),
    Named(kEntrySectionName, ".text"),
    HasBits(kEntrySectionCharacteristics, 0x60000020),
};
// This layout puts no condition on the entry section. It is recognized by its large uninitialized
// data, at least 0x97000, together with an IAT size of 0.
constexpr Cond kEntry33C[] = {
    Eq(kNumberOfSections, 3),
    Range(kSizeOfCode, 0x55000, 0x56000),
    Range(kSizeOfInitializedData, 0x14000, 0x1B000),
    Range(kSizeOfUninitializedData, 0x97000, 0x9E000),
    Eq(kSubsystem, 2),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x400, 0x440),
    Range(kResourceSize, 0x13000, 0x1B000),
    Eq(kIatSize, 0),
};
// The profiles ask for 4, 6 and 3 sections, so no file can match two of them.
constexpr Profile kEntry33Profiles[] = {P(kEntry33A), P(kEntry33B), P(kEntry33C)};
constexpr Cond kEntry33Profile[] = {AnyOf(kEntry33Profiles)};
int32_t ProbeEntry33(const DetectorInput& in, int32_t* offset) {
  // Entries 33 and 34 share this search and differ only in the second argument, 0xBD00 here and
  // 0x300 there. The result and the offset are handed on unchanged.
  return ScriptHeaderFromRcdata(in, 0xBD00, offset);
}
constexpr EntryDescription kEntry33 = {33, kIdAutoIt, kLengthBlock, P(kEntry33Profile), ProbeEntry33,
                                {}};

// ---- entry 34 ----
constexpr Cond kEntry34A[] = {
    Eq(kNumberOfSections, 3),
    Range(kSizeOfCode, 0x54000, 0x56000),
    Range(kSizeOfInitializedData, 0x11000, 0x13000),
    Range(kSizeOfUninitializedData, 0x90000, 0x9A000),
    Linker(11, 0),
    Range(kAddressOfEntryPoint, 0xE5000, 0xEA000),
    Eq(kSubsystem, 2),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x400, 0x440),
    Range(kResourceSize, 0x11000, 0x12000),
    Eq(kSecuritySize, 0),
    HasBits(kEntrySectionCharacteristics, 0xE0000040),
};
// Both profiles accept 3 sections and linker 11.0, but they cannot both match: initialized data
// ends at 0x13000 in the first and begins at 0x83000 here. Keep that gap if the ranges are
// widened.
constexpr Cond kEntry34B[] = {
    Range(kNumberOfSections, 3, 5),
    HasBits(kCharacteristics, 0x0122),
    Range(kSizeOfCode, 0x54000, 0x90000),
    Range(kSizeOfInitializedData, 0x83000, 0x507000),
    Range(kMajorLinkerVersion, 11, 18),
    Eq(kMinorLinkerVersion, 0),
    Range(kAddressOfEntryPoint, 0x26000, 0x5E0000),
    Eq(kSubsystem, 2),
    HasBits(kDllCharacteristics, 0x8040),
    Eq(kExportSize, 0),
    Range(kImportSize, 0xC0, 0x460),
    Range(kResourceSize, 0x4A500, 0x506000),
    Eq(kSecuritySize, 0),
    Range(kEntrySectionSizeOfRawData, 0x54000, 0x90000),
};
constexpr Profile kEntry34Profiles[] = {P(kEntry34A), P(kEntry34B)};
// There is no condition outside the alternatives, so a test meant for both layouts, such as the
// one for SecuritySize, has to be written in each.
constexpr Cond kEntry34Profile[] = {AnyOf(kEntry34Profiles)};
int32_t ProbeEntry34(const DetectorInput& in, int32_t* offset) {
  return ScriptHeaderFromRcdata(in, 0x300, offset);
}
constexpr EntryDescription kEntry34 = {34, kIdAutoIt, kLengthBlock, P(kEntry34Profile), ProbeEntry34,
                                {}};

}  // namespace

// The entries of this file, for CatalogueDescription().
extern const EntryDescription* const kCatalogue17To34[] = {&kEntry17, &kEntry18, &kEntry19, &kEntry20, &kEntry21, &kEntry22, &kEntry23, &kEntry24, &kEntry25, &kEntry26, &kEntry27, &kEntry28, &kEntry31, &kEntry32, &kEntry33, &kEntry34, nullptr};

// The numbers jump from 28 to 31 here just as in the array above. The array and this list must be
// extended together, with the null pointer kept last.
VX_STRUCTURAL_DETECTOR(DetectEntry17, kEntry17)
VX_STRUCTURAL_DETECTOR(DetectEntry18, kEntry18)
VX_STRUCTURAL_DETECTOR(DetectEntry19, kEntry19)
VX_STRUCTURAL_DETECTOR(DetectEntry20, kEntry20)
VX_STRUCTURAL_DETECTOR(DetectEntry21, kEntry21)
VX_STRUCTURAL_DETECTOR(DetectEntry22, kEntry22)
VX_STRUCTURAL_DETECTOR(DetectEntry23, kEntry23)
VX_STRUCTURAL_DETECTOR(DetectEntry24, kEntry24)
VX_STRUCTURAL_DETECTOR(DetectEntry25, kEntry25)
VX_STRUCTURAL_DETECTOR(DetectEntry26, kEntry26)
VX_STRUCTURAL_DETECTOR(DetectEntry27, kEntry27)
VX_STRUCTURAL_DETECTOR(DetectEntry28, kEntry28)
VX_STRUCTURAL_DETECTOR(DetectEntry31, kEntry31)
VX_STRUCTURAL_DETECTOR(DetectEntry32, kEntry32)
VX_STRUCTURAL_DETECTOR(DetectEntry33, kEntry33)
VX_STRUCTURAL_DETECTOR(DetectEntry34, kEntry34)
