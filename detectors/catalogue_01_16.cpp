// Catalogue entries 1 to 16: AutoIt script blocks and Nullsoft installer data
// behind the headers of known builds.
#include <iterator>

#include "detectors/catalogue.h"
#include "detectors/probes.h"
#include "frame/le.h"
#include "frame/platform.h"
#include "peio/pe_layout.h"

namespace {

using enum Field;
using observe::Hex;
using observe::Number;
using observe::Signed;

// ---- shared probe pieces ----

// Exact probe of 32 bytes at x whose first 16 bytes are the given ones.
bool Leading16At(const DetectorInput& in, int32_t x, const uint8_t (&bytes)[16]) {
  // The read asks for 32 bytes although 16 are compared, so a match needs 16 more bytes behind the
  // header. sizeof bytes is 16 because the parameter is a reference to an array; as a plain
  // pointer it would give the pointer's size and shorten the comparison.
  return LeadingBytesAt(in, x, 32, bytes, sizeof bytes);
}

// Probes 1 and 8 subtract from this unsigned count. That cannot wrap while their profiles fix it
// at 4 and 6; a profile that let 0 through would turn count - 1 into 0xFFFFFFFF.
uint32_t SectionCountOf(const DetectorInput& in) { return pe::FhNumberOfSections(in.fileHeader); }

// ---- entry 1 ----
constexpr Cond kEntry1Profile[] = {
    Eq(kNumberOfSections, 4),
    Eq(kCharacteristics, 0x0123),
    Range(kAddressOfEntryPoint, 0x16000, 0x17000),
    Linker(10, 0),
    Range(kBaseOfData, 0x82000, 0x83000),
    Os(5),
    SubsystemVersion(5),
    Eq(kSubsystem, 2),
    Eq(kFileAlignment, 0x200),
    Eq(kSectionAlignment, 0x1000),
    Range(kImportVirtualAddress, 0x8D000, 0x8F000),
};
// The doublewords 0xBE4B48A3, 0xA94A6C98, 0x76922982, 0x65198582.
constexpr uint8_t kEntry1Header[16] = {0xA3, 0x48, 0x4B, 0xBE, 0x98, 0x6C, 0x4A, 0xA9,
                                       0x82, 0x29, 0x92, 0x76, 0x82, 0x85, 0x19, 0x65};
// X = the end of the raw data of section[NumberOfSections - 1].
int32_t ProbeEntry1(const DetectorInput& in, int32_t* offset) {
  uint8_t last[pe::kSectionHeaderSize];
  // The index follows the order of the section table, so with the 4 sections of the profile this
  // is section[3]. It need not be the section that in.lastRawSection points to.
  if (!SectionByIndex(in, Offset(SectionCountOf(in) - 1), last)) return 0;
  // With PointerToRawData 0x9E000 and SizeOfRawData 0x9800, x is 0xA7800, the first byte behind
  // the section.
  int32_t x = Offset(pe::ShPointerToRawData(last) + pe::ShSizeOfRawData(last));
  // The range test stands first so that the short circuit keeps a bad x from being read. The
  // caller's offset is written only after both tests pass, as in the other probes that compute x
  // themselves.
  if (!InsideOpen(in, x) || !Leading16At(in, x, kEntry1Header)) return 0;
  *offset = x;
  return 1;
}
// The members are number, id, way to get the length, profile, probe and scan plan. An entry has
// either a probe with an empty plan, as here, or a null probe with a plan that names a scanner and
// its start.
constexpr EntryDescription kEntry1 = {1, kIdAutoIt, kLengthProbe, P(kEntry1Profile), ProbeEntry1, {}};

// ---- entry 2 ----
constexpr Cond kEntry2Profile[] = {
    Range(kNumberOfSections, 4, 7),
    Eq(kCharacteristics, 0x0123),
    Eq(kSubsystem, 2),
    In(kDllCharacteristics, V(0x8000), V(0x8040), V(0)),
    In(kSizeOfCode, R(0x65000, 0x65500), R(0xCC000, 0xCD000)),
    In(kSizeOfInitializedData, R(0x2FE00, 0x31000), R(0xAF000, 0xB0000), R(0x1AE000, 0x1AF000),
       R(0x22D500, 0x22E000)),
    In(kSizeOfUninitializedData, V(0), R(0x66000, 0x66300)),
    Linker(8, 0),
    Eq(kMinorOperatingSystemVersion, 0),
    Eq(kMinorSubsystemVersion, 0),
    In(kMajorImageVersion, V(0), V(13)),
    In(kMinorImageVersion, V(0), V(18)),
};
// The start comes from the headers of the file at hand and not from a constant, since the profile
// admits code sizes from 0x65000 up to 0xCD000.
constexpr EntryDescription kEntry2 = {2, kIdAutoIt, kLengthBlock, P(kEntry2Profile), nullptr,
                               {Scanner::kAutoItMarker, Start::kEntrySectionRaw}};

// ---- entry 3 ----
constexpr Cond kEntry3Profile[] = {
    Eq(kCharacteristics, 0x0123),
    Linker(9, 0),
    Eq(kDllCharacteristics, 0x8000),
    Range(kNumberOfSections, 3, 6),
    Eq(kAddressOfEntryPoint, 0xB11E0),
    Eq(kSizeOfInitializedData, 0xA000),
    Eq(kSizeOfUninitializedData, 0x71000),
    Eq(kBaseOfCode, 0x72000),
    Eq(kBaseOfData, 0xB2000),
    Eq(kImageBase, 0x400000),
    Eq(kSubsystem, 2),
    Eq(kImportSize, 0x3B0),
    Eq(kEntrySectionCharacteristics, 0xE0000040),
};
// The third member of the plan is the start offset that goes with Start::kFixed. The profile
// describes one tight layout: 0x1000 plus 0x71000 of uninitialized data gives BaseOfCode 0x72000,
// and 0x40000 of code after that gives BaseOfData 0xB2000. Entry 15 tests the same layout but
// finds its block with a probe.
constexpr EntryDescription kEntry3 = {3, kIdAutoIt, kLengthBlock, P(kEntry3Profile), nullptr,
                               {Scanner::kAutoItMarker, Start::kFixed, 0x40000}};

// ---- entry 4 ----
constexpr Cond kEntry4Profile[] = {
    Eq(kCharacteristics, 0x0123),
    Linker(10, 0),
    Eq(kDllCharacteristics, 0x8000),
    Eq(kNumberOfSections, 5),
    Eq(kAddressOfEntryPoint, 0x1193AC),
    Eq(kSizeOfInitializedData, 0x88800),
    Eq(kSizeOfUninitializedData, 0x8E800),
    Eq(kBaseOfCode, 0x119000),
    Eq(kBaseOfData, 0x1000),
    Eq(kImageBase, 0x400000),
    Eq(kSubsystem, 2),
    Eq(kImportSize, 0x154),
    Eq(kEntrySectionCharacteristics, 0xE0000020),
};
// Nearly every field is tested for a single value, so a constant start can serve. The entry point
// 0x1193AC lies 0x3AC behind BaseOfCode.
constexpr EntryDescription kEntry4 = {4, kIdAutoIt, kLengthBlock, P(kEntry4Profile), nullptr,
                               {Scanner::kAutoItMarker, Start::kFixed, 0xC0000}};

// ---- entry 5 ----
constexpr Cond kEntry5Profile[] = {
    Eq(kNumberOfSections, 4),
    Eq(kCharacteristics, 0x0123),
    Range(kAddressOfEntryPoint, 0x16000, 0x18000),
    In(kLinkerVersion, V(LinkerCode(9, 0)), V(LinkerCode(10, 0))),
    Range(kBaseOfData, 0x82000, 0x83000),
    Os(5),
    SubsystemVersion(5),
    Eq(kSubsystem, 2),
    Eq(kFileAlignment, 0x200),
    Eq(kSectionAlignment, 0x1000),
    Range(kImportVirtualAddress, 0x8D000, 0x8F000),
};
// A file that meets the profile of entry 1 meets this one too: the fields are the same, the entry
// point may go up to 0x18000 and linker 9.0 is also allowed. What differs is the search, as entry
// 1 insists on a fixed header right behind the last section. Consider both when changing either
// profile.
constexpr EntryDescription kEntry5 = {5, kIdAutoIt, kLengthBlock, P(kEntry5Profile), nullptr,
                               {Scanner::kAutoItMarker, Start::kLastRawSectionRaw}};

// ---- entry 6 ----
constexpr Cond kEntry6Profile[] = {
    AtLeast(kFileSize, 0xA7C3F),
    Eq(kNumberOfSections, 4),
    Eq(kCharacteristics, 0x0123),
    Range(kAddressOfEntryPoint, 0x16000, 0x17000),
    Linker(10, 0),
    Range(kBaseOfData, 0x82000, 0x83000),
    Os(5),
    SubsystemVersion(5),
    Eq(kMajorImageVersion, 0),
    Eq(kSubsystem, 2),
    Eq(kFileAlignment, 0x200),
    Eq(kSectionAlignment, 0x1000),
    Range(kImportVirtualAddress, 0x8D000, 0x8F000),
    Range(kResourceSize, 0x11000, 0x12000),
    Eq(kSecuritySize, 0),
};
// Tied to the size floor in the profile: 0xA7C1F + 0x20 = 0xA7C3F, which is just enough for the 32
// bytes that Leading16At reads. Change the two together.
constexpr int32_t kEntry6Offset = 0xA7C1F;
// The doublewords 0x28137138, 0x71581295, 0x52472363, 0x79831232.
constexpr uint8_t kEntry6Header[16] = {0x38, 0x71, 0x13, 0x28, 0x95, 0x12, 0x58, 0x71,
                                       0x63, 0x23, 0x47, 0x52, 0x32, 0x12, 0x83, 0x79};
int32_t ProbeEntry6(const DetectorInput& in, int32_t* offset) {
  // No range test is needed before this read, because the offset is constant and the smallest file
  // the profile accepts ends exactly where the read ends.
  if (!Leading16At(in, kEntry6Offset, kEntry6Header)) return 0;
  *offset = kEntry6Offset;
  return 1;
}
constexpr EntryDescription kEntry6 = {6, kIdAutoIt, kLengthProbe, P(kEntry6Profile), ProbeEntry6, {}};

// ---- entry 7 ----
constexpr Cond kEntry7Sections3[] = {
    Eq(kNumberOfSections, 3),
    In(kSizeOfUninitializedData, V(0x9B000), V(0x8B000)),
    In(kBaseOfCode, V(0x9C000), V(0x8C000)),
    In(kBaseOfData, V(0xF1000), V(0xE1000)),
    Eq(kImageBase, 0x400000),
    Eq(kImportSize, 0x424),
    Named(kEntrySectionName, "UPX1"),
    Eq(kEntrySectionCharacteristics, 0xE0000040),
};
// The layout with a plain .text entry section. Its characteristics may carry more bits than the
// two groups asked for, whereas the three-section layout above wants one exact value.
constexpr Cond kEntry7Sections5812[] = {
    In(kNumberOfSections, V(5), V(8), V(12)),
    Eq(kBaseOfCode, 0x1000),
    Range(kBaseOfData, 0x7A000, 0x8E000),
    Eq(kImageBase, 0x400000),
    Range(kImportSize, 0x150, 0x180),
    Named(kEntrySectionName, ".text"),
    HasBits(kEntrySectionCharacteristics, 0x60000020),
};
// The section counts of the two profiles do not overlap, so at most one can match and their order
// does not matter.
constexpr Profile kEntry7BySections[] = {P(kEntry7Sections3), P(kEntry7Sections5812)};
// HasBits leaves room for further flags: Characteristics 0x0123 contains 0x0122 and passes, while
// 0x010F lacks 0x0020 and fails.
constexpr Cond kEntry7Profile[] = {
    Range(kNumberOfSections, 3, 12),
    HasBits(kCharacteristics, 0x0122),
    Range(kMajorLinkerVersion, 9, 11),
    Eq(kMinorLinkerVersion, 0),
    HasBits(kDllCharacteristics, 0x8000),
    Eq(kSubsystem, 2),
    AnyOf(kEntry7BySections),  // any other NumberOfSections: declined
};
int32_t ProbeEntry7(const DetectorInput& in, int32_t* offset) {
  uint32_t sections = SectionCountOf(in);
  // The last arm serves 5 and 12 sections, the other counts the profile lets through. A count
  // added to the profile would silently start at 0xC0000 unless it gets an arm of its own.
  int32_t start = sections == 3 ? 0x56000 : sections == 8 ? 0xB0000 : 0xC0000;
  return FindAutoItMarker(in.handle, in.size, start, offset, in.object);
}
// Having a probe does not decide how the length is found: this entry finds its start with a probe
// but uses kLengthBlock, as the marker entries without a probe do.
constexpr EntryDescription kEntry7 = {7, kIdAutoIt, kLengthBlock, P(kEntry7Profile), ProbeEntry7, {}};

// ---- entry 8 ----
constexpr Cond kEntry8Profile[] = {
    Eq(kNumberOfSections, 6),
    Eq(kCharacteristics, 0x010F),
    Range(kAddressOfEntryPoint, 0x2000, 0x4000),
    Linker(7, 10),
    Range(kBaseOfData, 0x7000, 0x8000),
    Os(4),
    SubsystemVersion(4),
    Eq(kSubsystem, 2),
    Eq(kFileAlignment, 0x200),
    Eq(kSectionAlignment, 0x1000),
    Range(kImportVirtualAddress, 0x7000, 0x8000),
};
// X = 4 bytes behind the raw data of section[NumberOfSections - 2].
int32_t ProbeEntry8(const DetectorInput& in, int32_t* offset) {
  uint8_t section[pe::kSectionHeaderSize];
  // The profile fixes the count at 6, so this is section[4], the last but one.
  if (!SectionByIndex(in, Offset(SectionCountOf(in) - 2), section)) return 0;
  // With raw data at 0x8000 of size 0x1C00, x is 0x9C04. The distances 0xF004, 0x22404 and 0xA04
  // in entries 9 and 11 also end 4 bytes past a multiple of 0x200, the file alignment.
  int32_t x = Offset(pe::ShPointerToRawData(section) + pe::ShSizeOfRawData(section) + 4);
  if (!InsideOpen(in, x) || !NullsoftHeaderAt(in, x)) return 0;
  *offset = x;
  return 1;
}
constexpr EntryDescription kEntry8 = {8, kIdNullsoft, kLengthProbe, P(kEntry8Profile), ProbeEntry8, {}};

// ---- entry 9 ----
constexpr Cond kEntry9Profile[] = {
    Range(kNumberOfSections, 6, 7),
    Eq(kCharacteristics, 0x010F),
    Range(kAddressOfEntryPoint, 0x2000, 0x4000),
    Linker(6, 0),
    Range(kBaseOfData, 0x6700, 0x7700),
    Os(4),
    Eq(kSubsystem, 2),
    Eq(kFileAlignment, 0x200),
    Range(kImportSize, 0xA0, 0xC0),
    Range(kIatSize, 0x250, 0x300),
};
// section[4] is the resource section by name or by its characteristics.
constexpr Cond kEntry9RsrcName[] = {Named(kSectionName, ".rsrc")};
// The way in for a section with another name: readable, initialized data is enough.
constexpr Cond kEntry9RsrcBits[] = {HasBits(kSectionCharacteristics, 0x40000040)};
constexpr Profile kEntry9RsrcWays[] = {P(kEntry9RsrcName), P(kEntry9RsrcBits)};
// The conditions of one profile must all hold, so a choice between two of them has to be wrapped
// in AnyOf over one-line profiles.
constexpr Cond kEntry9Section4[] = {AnyOf(kEntry9RsrcWays)};
int32_t ProbeEntry9(const DetectorInput& in, int32_t* offset) {
  uint8_t resources[pe::kSectionHeaderSize];
  if (!SectionByIndex(in, 4, resources)) return 0;
  // The section conditions are tested against the section member of the input. Since the input is
  // const, a copy carries the header of section[4] and the caller's object stays unchanged.
  DetectorInput at4 = in;
  at4.section = resources;
  if (!Meets(P(kEntry9Section4), at4)) return 0;
  int32_t end = Offset(pe::ShPointerToRawData(resources) + pe::ShSizeOfRawData(resources));
  if (!InsideOpen(in, end)) return 0;
  uint8_t next[pe::kSectionHeaderSize];
  if (!SectionByIndex(in, 5, next)) return 0;
  // Two layouts are told apart by whether section[5] begins where the resources end. If both are
  // at 0xE000, x is 0xE000 + 0xF004 = 0x1D004. If not, the distance counts from the last raw
  // section: one at 0xE400 gives 0x30804.
  int32_t x = Offset(pe::ShPointerToRawData(next)) == end
                  ? Add(end, 0xF004)
                  : Offset(pe::ShPointerToRawData(in.lastRawSection) + 0x22404);
  if (!InsideFrom0(in, x) || !NullsoftHeaderAt(in, x)) return 0;
  *offset = x;
  return 1;
}
constexpr EntryDescription kEntry9 = {9, kIdNullsoft, kLengthProbe, P(kEntry9Profile), ProbeEntry9, {}};

// ---- entry 10 ----
constexpr uint32_t kEntry10MinimumSize = 0x133600;
// Counted back from the end of the file. The minimum size above is 0x64 larger, so the smallest
// accepted file gives x = 100 and the unsigned subtraction cannot wrap.
constexpr uint32_t kEntry10FromEnd = 0x13359C;
constexpr Cond kEntry10Profile[] = {
    Eq(kNumberOfSections, 10),
    Eq(kCharacteristics, 0x818E),
    Range(kAddressOfEntryPoint, 0x131000, 0x132300),
    Linker(2, 25),
    Range(kBaseOfData, 0x131000, 0x133000),
    Os(5),
    Eq(kSubsystem, 2),
    Eq(kFileAlignment, 0x200),
    Range(kImportSize, 0x3000, 0x4000),
    Range(kIatSize, 0x700, 0x800),
    AtLeast(kFileSize, kEntry10MinimumSize),
};
int32_t ProbeEntry10(const DetectorInput& in, int32_t* offset) {
  // A file of 0x200000 bytes gives x = 0xCCA64. There is no range test because the size floor
  // keeps x above zero and the subtraction keeps it below the size. Lowering kEntry10MinimumSize
  // under kEntry10FromEnd would break this.
  int32_t x = Offset(in.size - kEntry10FromEnd);
  if (!NullsoftHeaderAt(in, x)) return 0;
  *offset = x;
  return 1;
}
constexpr EntryDescription kEntry10 = {10, kIdNullsoft, kLengthProbe, P(kEntry10Profile), ProbeEntry10,
                                {}};

// ---- entry 11 ----
constexpr Cond kEntry11Profile[] = {
    Eq(kNumberOfSections, 5),
    Eq(kCharacteristics, 0x010F),
    Range(kAddressOfEntryPoint, 0x3000, 0x3500),
    Eq(kDllCharacteristics, 0x8000),
    Linker(6, 0),
    Range(kBaseOfData, 0x6700, 0x7700),
    Os(4),
    Eq(kSubsystem, 2),
    Eq(kFileAlignment, 0x200),
    Range(kImportSize, 0xA0, 0xC0),
    Range(kResourceSize, 0x900, 0x1000),
    Range(kIatSize, 0x260, 0x2A0),
    Named(kLastSectionName, ".rsrc"),
    Range(kLastSectionSizeOfRawData, 0x10000, 0x15000),
    HasBits(kLastSectionCharacteristics, 0xE0000040),
};
int32_t ProbeEntry11(const DetectorInput& in, int32_t* offset) {
  // The profile requires at least 0x10000 bytes of raw data in the last section, so 0xA04 stays
  // inside it. A section at 0x9A00 gives x = 0xA404.
  int32_t x = Offset(pe::ShPointerToRawData(in.lastRawSection) + 0xA04);
  if (!InsideFrom0(in, x) || !NullsoftHeaderAt(in, x)) return 0;
  *offset = x;
  return 1;
}
constexpr EntryDescription kEntry11 = {11, kIdNullsoft, kLengthProbe, P(kEntry11Profile), ProbeEntry11,
                                {}};

// ---- entry 12 ----
constexpr Cond kEntry12Profile[] = {
    Eq(kNumberOfSections, 5),
    Eq(kCharacteristics, 0x010F),
    Range(kSizeOfCode, 0x5000, 0x7000),
    Linker(6),
    Range(kImportSize, 0xA0, 0xC0),
    Range(kResourceSize, 0x4000, 0x8000),
    Range(kLastSectionSizeOfRawData, 0x2000, 0x40000),
    Eq(kEntrySectionCharacteristics, 0x60000020),
    Eq(kLastSectionCharacteristics, 0x40000040),
    Named(kEntrySectionName, ".text"),
    Named(kLastSectionName, ".rsrc"),
};
int32_t ProbeEntry12(const DetectorInput& in, int32_t* offset) {
  constexpr int32_t kWindow = 8192;
  // This is only where the search begins. Entries 8 to 11 test a single offset, while here the
  // signature may lie anywhere in the window that follows.
  int32_t x = Offset(pe::ShPointerToRawData(in.lastRawSection) + 0x3500);
  if (!InsideFrom0(in, x) || !SeekTo(in, x)) return 0;
  uint8_t* window = ProbeBuffer(in, kWindow);
  // A failed allocation ends the probe as no match.
  if (!window) return 0;
  bool hit = WindowSearch(in, x, window, kWindow, kNullsoftSignature, sizeof kNullsoftSignature,
                          offset);
  // The window is released on a hit and on a miss alike. An early return added between the
  // allocation and this line would leak it.
  PlatFree(window);
  return hit ? 1 : 0;
}
constexpr EntryDescription kEntry12 = {12, kIdNullsoft, kLengthProbe, P(kEntry12Profile), ProbeEntry12,
                                {}};

// ---- entry 13 ----
constexpr Cond kEntry13Profile[] = {
    // no Characteristics test
    Range(kNumberOfSections, 6, 9),
    Range(kSizeOfCode, 0x65200, 0x65400),
    Eq(kSizeOfUninitializedData, 0),
    Range(kAddressOfEntryPoint, 0x53E00, 0x53F00),
    Eq(kBaseOfCode, 0x1000),
    Range(kBaseOfData, 0x67000, 0x67200),
    Range(kImportSize, 0x110, 0x2D0),
    Range(kImportVirtualAddress, 0x72B00, 0x72C00),
    Eq(kFileAlignment, 0x200),
    Eq(kSectionAlignment, 0x1000),
    EB(0, 0xE8),
    EB(3, 0x00),
    EB(5, 0xE9),
    EB(8, 0xFF),
};
// Must stay in ascending order, because the first candidate beyond the end of the file stops the
// probe. A file of 0xF8000 bytes is tried at 0xF2000, then given up at 0xFF200 without a look at
// 0x1CD200.
constexpr int32_t kEntry13Candidates[] = {0xF2000, 0xFF200, 0x1CD200};
int32_t ProbeEntry13(const DetectorInput& in, int32_t* offset) {
  for (int32_t candidate : kEntry13Candidates) {
    if (static_cast<uint32_t>(candidate) > in.size) {
      // The notes tell the observer why the probe declined; they have no influence on the result.
      Note<ProbeStep::kBeyondSize>(in.observer, false, Hex(candidate), Hex(in.size));
      return 0;
    }
    uint8_t head[100];
    if (ReadWindow(in, candidate, head, sizeof head) < 0) return 0;  // whatever count it read
    if (LoadU32(head) == kAutoItLeadingDword) {
      *offset = candidate;
      return 1;
    }
    Note<ProbeStep::kBytes>(in.observer, false, Hex(candidate), observe::Bytes(head, 4),
                            observe::Bytes(autoit::kScriptGuid, 4));
  }
  // Reached only when each candidate was within the file and none began with the expected
  // doubleword.
  Note<ProbeStep::kNoCandidate>(in.observer, false, Number(std::size(kEntry13Candidates)),
                                Hex(kAutoItLeadingDword));
  return 0;
}
constexpr EntryDescription kEntry13 = {13, kIdAutoIt, kLengthProbe, P(kEntry13Profile), ProbeEntry13,
                                {}};

// ---- entry 14 ----
constexpr Cond kEntry14SizesPlain[] = {
    In(kSizeOfCode, V(0x7200), R(0x35000, 0x110000)),
    In(kResourceSize, R(0, 0x2B000), R(0x90000, 0xF0000)),
};
// As a signed number this SizeOfCode is -0x49E00. It lies far above both plain ranges, so it needs
// an alternative of its own, which is then held to one exact IAT size.
constexpr Cond kEntry14SizesWrapped[] = {
    Eq(kSizeOfCode, 0xFFFB6200),
    Eq(kResourceSize, 0),
    Eq(kIatSize, 0x750),
};
constexpr Profile kEntry14Sizes[] = {P(kEntry14SizesPlain), P(kEntry14SizesWrapped)};
// The two tests of Characteristics work together: 0x0102, 0x010F and 0x0123 pass, 0x0023 lacks a
// required bit, and 0x012F has the bits but is above the limit.
constexpr Cond kEntry14A[] = {
    Range(kNumberOfSections, 3, 6),
    HasBits(kCharacteristics, 0x0102),
    AtMost(kCharacteristics, 0x0123),
    Range(kAddressOfEntryPoint, 0x50000, 0x110000),
    Eq(kSubsystem, 2),
    Range(kMajorLinkerVersion, 7, 9),
    In(kMinorLinkerVersion, V(0), V(10)),
    Eq(kFileAlignment, 0x200),
    HasBits(kDllCharacteristics, 0x8000),
    Eq(kMinorOperatingSystemVersion, 0),
    Range(kImportSize, 0x80, 0x350),
    AtMost(kBaseRelocSize, 0xBB50),
    In(kSizeOfInitializedData, R(0x20000, 0xCE000), R(0x6000, 0x16000)),
    In(kSizeOfUninitializedData, V(0), R(0x5E000, 0x6A000)),
    In(kEntrySectionVirtualSize, R(0xE000, 0x16000), R(0x25000, 0x2F000), R(0x59000, 0x120000)),
    AnyOf(kEntry14Sizes),
};
// Profile A takes 3 to 6 sections and this one starts at 7, so the section count alone decides
// which of the two can match.
constexpr Cond kEntry14B[] = {
    // for any NumberOfSections outside 3-6
    Range(kNumberOfSections, 7, 13),
    Eq(kCharacteristics, 0x0123),
    In(kAddressOfEntryPoint, R(0x50000, 0xFB000), R(0x140000, 0x190000)),
    In(kSizeOfCode, R(0x64000, 0xA0000), R(0x14000, 0x15000)),
    Range(kSizeOfInitializedData, 0x20000, 0x3F000),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kSubsystem, 2),
    Linker(8, 0),
    Eq(kFileAlignment, 0x200),
    Eq(kDllCharacteristics, 0x8000),
    Os(4, 0),
    Eq(kMinorSubsystemVersion, 0),
    Range(kImportSize, 0x100, 0x300),
    Range(kResourceSize, 0x8000, 0x16000),
    In(kEntrySectionVirtualSize, R(0x1000, 0x10000), R(0x15000, 0x2D000), R(0x40000, 0x7B000)),
};
constexpr Profile kEntry14Profiles[] = {P(kEntry14A), P(kEntry14B)};
// A description holds one profile, so two alternatives are passed as a single AnyOf condition.
constexpr Cond kEntry14Profile[] = {AnyOf(kEntry14Profiles)};
int32_t ProbeEntry14(const DetectorInput& in, int32_t* offset) {
  // The directory holds an RVA, which has to be turned into a file offset before it can start a
  // scan. The limit is the end of the file, not the end of the resources.
  int32_t x = RvaToFileOffset(in, pe::DdVirtualAddress(in.directories, pe::kDirResource));
  return WindowScan(in, x, 100, Offset(in.size), offset) ? 1 : 0;
}
constexpr EntryDescription kEntry14 = {14, kIdAutoIt, kLengthProbe, P(kEntry14Profile), ProbeEntry14,
                                {}};

// ---- entry 15 ----
constexpr Cond kEntry15Profile[] = {
    // no Characteristics test
    Eq(kNumberOfSections, 3),
    Range(kAddressOfEntryPoint, 0xB1000, 0xB2000),
    Eq(kSizeOfCode, 0x40000),
    Eq(kSizeOfInitializedData, 0xA000),
    Eq(kSizeOfUninitializedData, 0x71000),
    Eq(kSectionAlignment, 0x1000),
    Eq(kFileAlignment, 0x200),
    Eq(kBaseOfCode, 0x72000),
    Eq(kBaseOfData, 0xB2000),
    Eq(kImportSize, 0x3B0),
    Range(kResourceSize, 0x9C00, 0x38000),
    HasBits(kDllCharacteristics, 0x8000),
};
int32_t ProbeEntry15(const DetectorInput& in, int32_t* offset) {
  // The start can be a constant because the profile fixes the sizes and bases of code and data.
  // ResourceSize may vary from 0x9C00 to 0x38000, and the limit is therefore the file size.
  return WindowScan(in, 0x49800, 100, Offset(in.size), offset) ? 1 : 0;
}
constexpr EntryDescription kEntry15 = {15, kIdAutoIt, kLengthProbe, P(kEntry15Profile), ProbeEntry15,
                                {}};

// ---- entry 16 ----
constexpr Cond kEntry16Profile[] = {
    Range(kNumberOfSections, 6, 9),
    AtMost(kCharacteristics, 0x0123),
    Range(kAddressOfEntryPoint, 0x50000, 0xFB000),
    Eq(kBaseOfData, 0x67000),
    Range(kSizeOfInitializedData, 0x3D000, 0x3E000),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kSubsystem, 2),
    Linker(8, 0),
    Eq(kFileAlignment, 0x200),
    Range(kImportSize, 0x200, 0x300),
    Range(kResourceSize, 0x15000, 0x16000),
    HasBits(kDllCharacteristics, 0x8000),
};
// section[0], read by the probe.
constexpr Cond kEntry16Section0[] = {
    Range(kSectionVirtualSize, 0x65000, 0x67000),
    Range(kSectionSizeOfRawData, 0x30000, 0x67000),
};
int32_t ProbeEntry16(const DetectorInput& in, int32_t* offset) {
  uint8_t first[pe::kSectionHeaderSize];
  if (!SectionByIndex(in, 0, first)) return 0;
  // The copy makes section[0] the subject of the section conditions, as entry 9 does for
  // section[4].
  DetectorInput at0 = in;
  at0.section = first;
  if (!Meets(P(kEntry16Section0), at0)) return 0;
  int32_t x = Offset(pe::ShPointerToRawData(first));
  // The scan stops at the end of the first section, unlike entries 14 and 15, which go on to the
  // end of the file. Raw data at 0x400 of size 0x65400 gives the limit 0x65800.
  int32_t limit = Add(x, pe::ShSizeOfRawData(first));
  return WindowScan(in, x, 30, limit, offset) ? 1 : 0;
}
constexpr EntryDescription kEntry16 = {16, kIdAutoIt, kLengthProbe, P(kEntry16Profile), ProbeEntry16,
                                {}};

}  // namespace

// The entries of this file, for CatalogueDescription().
extern const EntryDescription* const kCatalogue01To16[] = {&kEntry1, &kEntry2, &kEntry3, &kEntry4, &kEntry5, &kEntry6, &kEntry7, &kEntry8, &kEntry9, &kEntry10, &kEntry11, &kEntry12, &kEntry13, &kEntry14, &kEntry15, &kEntry16, nullptr};

// Each line ties a declared function to its description. The descriptions have internal linkage,
// so they are reached from outside only through these functions and the array above, which ends
// with a null pointer as its stop mark. Nothing shown here checks that the two numbers on a line
// agree.
VX_STRUCTURAL_DETECTOR(DetectEntry01, kEntry1)
VX_STRUCTURAL_DETECTOR(DetectEntry02, kEntry2)
VX_STRUCTURAL_DETECTOR(DetectEntry03, kEntry3)
VX_STRUCTURAL_DETECTOR(DetectEntry04, kEntry4)
VX_STRUCTURAL_DETECTOR(DetectEntry05, kEntry5)
VX_STRUCTURAL_DETECTOR(DetectEntry06, kEntry6)
VX_STRUCTURAL_DETECTOR(DetectEntry07, kEntry7)
VX_STRUCTURAL_DETECTOR(DetectEntry08, kEntry8)
VX_STRUCTURAL_DETECTOR(DetectEntry09, kEntry9)
VX_STRUCTURAL_DETECTOR(DetectEntry10, kEntry10)
VX_STRUCTURAL_DETECTOR(DetectEntry11, kEntry11)
VX_STRUCTURAL_DETECTOR(DetectEntry12, kEntry12)
VX_STRUCTURAL_DETECTOR(DetectEntry13, kEntry13)
VX_STRUCTURAL_DETECTOR(DetectEntry14, kEntry14)
VX_STRUCTURAL_DETECTOR(DetectEntry15, kEntry15)
VX_STRUCTURAL_DETECTOR(DetectEntry16, kEntry16)
