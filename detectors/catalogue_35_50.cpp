// Catalogue entries 35 to 50: AutoIt builds found through their resources,
// Nullsoft builds behind their last section, a cabinet in RCDATA, a RAR
// archive behind the last section, and the one PE32+ entry (48).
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

// The value is an RVA, not a file offset. Probes that read the file directly must pass it through
// RvaToFileOffset first, while CollectResourceData is given the RVA as it stands.
uint32_t ResourceRva(const DetectorInput& in) {
  return pe::DdVirtualAddress(in.directories, pe::kDirResource);
}
// Entry 47 adds this to ResourceRva to get the RVA just behind the resource directory's data.
uint32_t ResourceSize(const DetectorInput& in) {
  return pe::DdSize(in.directories, pe::kDirResource);
}
// File offset of the first byte behind the last raw section's data. Both header fields are
// unsigned 32-bit values, so the sum wraps on extreme input. Callers therefore pass the result
// through Offset and check the position before they search from it.
uint32_t LastEnd(const DetectorInput& in) {
  return pe::ShPointerToRawData(in.lastRawSection) + pe::ShSizeOfRawData(in.lastRawSection);
}
// A length, not a position. Entries 36, 37 and 43 add it to the end of a section picked by index,
// which gives the end of the last section only where the two lie next to each other in the file.
uint32_t LastSize(const DetectorInput& in) { return pe::ShSizeOfRawData(in.lastRawSection); }

// The four zero bytes are part of the match. They cover the reserved field that follows the MSCF
// signature in a cabinet header, so the bare letters MSCF in other data are not enough.
constexpr uint8_t kCabinetHeader[8] = {'M', 'S', 'C', 'F', 0, 0, 0, 0};
// The closing 0x00 counts. The newer RAR signature has 0x01 in that place and does not match this
// marker.
constexpr uint8_t kRarMarker[7] = {'R', 'a', 'r', '!', 0x1A, 0x07, 0x00};

// Window search for the Nullsoft signature in a PlatformLib buffer of n bytes,
// released on every path.
bool NullsoftInHeapWindow(const DetectorInput& in, int32_t x, int32_t n, int32_t* found) {
  // A buffer that cannot be had is reported as no match, so the caller cannot tell the two apart.
  uint8_t* window = ProbeBuffer(in, static_cast<uint32_t>(n));
  if (!window) return false;
  // The result is kept in a local so that the buffer can be released before returning. A direct
  // return of the call would leak it.
  bool hit = WindowSearch(in, x, window, n, kNullsoftSignature, sizeof kNullsoftSignature, found);
  PlatFree(window);
  return hit;
}

// The same search as above for small windows. The size is a template argument because the buffer
// is a plain array on the stack. It is used here with 256, 0x500 and 4096 bytes, while the windows
// of 8192 and 0x6000 bytes use the heap version.
template <int32_t N>
bool NullsoftInStackWindow(const DetectorInput& in, int32_t x, int32_t* found) {
  uint8_t window[N];
  return WindowSearch(in, x, window, N, kNullsoftSignature, sizeof kNullsoftSignature, found);
}

// ---- entry 35 ----
constexpr Cond kEntry35Profile[] = {
    Range(kNumberOfSections, 4, 6),
    Eq(kCharacteristics, 0x0123),
    Range(kSizeOfCode, 0x80000, 0x81000),
    Range(kSizeOfInitializedData, 0x1D000, 0x1E000),
    Eq(kSizeOfUninitializedData, 0),
    Linker(10, 0),
    Eq(kSubsystem, 2),
    HasBits(kDllCharacteristics, 0x8000),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x150, 0x180),
    Range(kResourceSize, 0x5000, 0x67000),
    Eq(kSecuritySize, 0),
};
// The search starts at the file offset of the resource directory itself, with no walk through the
// resource tree. The finder's return value is the probe's result, and the finder is also handed
// the offset to fill in.
int32_t ProbeEntry35(const DetectorInput& in, int32_t* offset) {
  return FindEa06Pattern(in.handle, in.size, RvaToFileOffset(in, ResourceRva(in)), offset,
                         in.object);
}
// An entry appears in three places that must stay in step: its description, the kCatalogue35To50
// list and a VX_STRUCTURAL_DETECTOR line. In this file the Nullsoft entries carry kLengthProbe,
// and the AutoIt, cabinet and RAR entries carry kLengthBlock.
constexpr EntryDescription kEntry35 = {35, kIdAutoIt, kLengthBlock, P(kEntry35Profile), ProbeEntry35,
                                {}};

// ---- entry 36 ----
constexpr Cond kEntry36Profile[] = {
    Eq(kNumberOfSections, 3),
    Eq(kCharacteristics, 0x010F),
    Range(kSizeOfCode, 0x4000, 0x6000),
    Eq(kSizeOfUninitializedData, 0),
    Linker(7),
    Range(kImportSize, 0x20, 0x40),
    Eq(kResourceSize, 0),
    Range(kIatSize, 0xC0, 0xE0),
    Range(kLastSectionSizeOfRawData, 0x400, 0x1000),
    Eq(kEntrySectionCharacteristics, 0x60000020),
    Eq(kLastSectionCharacteristics, 0xC0000040),
    Named(kEntrySectionName, ".text"),
    Named(kLastSectionName, ".data"),
};
// Searches a 0x6000-byte window whose start is computed from two headers: the section at index 2
// and the last raw section.
int32_t ProbeEntry36(const DetectorInput& in, int32_t* offset) {
  uint8_t third[pe::kSectionHeaderSize];
  if (!SectionByIndex(in, 2, third)) return 0;
  // With raw data at 0x6000, a raw size of 0x400 and a last raw size of 0x400, x is 0x6800. The
  // profile asks for three sections, so index 2 is the end of the section table. If that is also
  // the last raw section, its size is counted twice and x lies one raw size behind its end.
  int32_t x = Offset(pe::ShPointerToRawData(third) + pe::ShSizeOfRawData(third) + LastSize(in));
  if (!InsideFrom0(in, x)) return 0;
  return NullsoftInHeapWindow(in, x, 0x6000, offset) ? 1 : 0;
}
constexpr EntryDescription kEntry36 = {36, kIdNullsoft, kLengthProbe, P(kEntry36Profile), ProbeEntry36,
                                {}};

// ---- entry 37 ----
constexpr Cond kEntry37Profile[] = {
    Eq(kNumberOfSections, 5),
    Eq(kCharacteristics, 0x010F),
    Range(kSizeOfCode, 0x5000, 0x7000),
    Linker(6),
    Range(kImportSize, 0xA0, 0xC0),
    Range(kResourceSize, 0xD000, 0xFF00),
    Range(kLastSectionSizeOfRawData, 0xD000, 0xFF00),
    Eq(kEntrySectionCharacteristics, 0x60000020),
    Eq(kLastSectionCharacteristics, 0xC0000040),
    Named(kEntrySectionName, ".text"),
    Named(kLastSectionName, ".rsrc"),
};
// Works like entry 36 but with a fixed distance added. The file has five sections here, so index 2
// is the middle one and the last raw section contributes only its size.
int32_t ProbeEntry37(const DetectorInput& in, int32_t* offset) {
  uint8_t third[pe::kSectionHeaderSize];
  if (!SectionByIndex(in, 2, third)) return 0;
  // For a third section at 0x8000 with raw size 0x1000 and a last raw size of 0xE000, the sum is
  // 0x17000, and the added 0x11000 puts x at 0x28000.
  int32_t x = Offset(pe::ShPointerToRawData(third) + pe::ShSizeOfRawData(third) + LastSize(in) +
                     0x11000);
  // The order matters: the seek is tried only for an offset that has passed the bounds check.
  if (!InsideOpen(in, x) || !SeekTo(in, x)) return 0;
  return NullsoftInHeapWindow(in, x, 8192, offset) ? 1 : 0;
}
constexpr EntryDescription kEntry37 = {37, kIdNullsoft, kLengthProbe, P(kEntry37Profile), ProbeEntry37,
                                {}};

// ---- entry 38 ----
constexpr Cond kEntry38Profile[] = {
    Eq(kNumberOfSections, 5),
    HasBits(kCharacteristics, 0x0122),
    Range(kSizeOfCode, 0x85000, 0x8F000),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kMinorLinkerVersion, 0),
    Range(kAddressOfEntryPoint, 0x25000, 0x30000),
    Eq(kSubsystem, 2),
    Eq(kDllCharacteristics, 0x8040),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x100, 0x200),
    Eq(kSecuritySize, 0),
    HasBits(kEntrySectionCharacteristics, 0x60000020),
};
// Finds the resources through the section table instead of the data directory. The profile does
// not name any section, so the lookup of .rsrc is a condition of its own, and a file without that
// section is declined here.
int32_t ProbeEntry38(const DetectorInput& in, int32_t* offset) {
  uint8_t resources[pe::kSectionHeaderSize];
  if (!SectionByName(in, ".rsrc", resources)) return 0;
  return FindAutoItScriptHeader(in.handle, in.size,
                                RvaToFileOffset(in, pe::ShVirtualAddress(resources)), offset,
                                in.object);
}
constexpr EntryDescription kEntry38 = {38, kIdAutoIt, kLengthBlock, P(kEntry38Profile), ProbeEntry38,
                                {}};

// ---- entry 39 ----
constexpr Cond kEntry39Sections3[] = {
    Eq(kNumberOfSections, 3),
    Eq(kImportSize, 0x8C),
    Range(kAddressOfEntryPoint, 0x2000, 0x7000),
    Range(kSizeOfCode, 0x8000, 0xA600),
    AtLeast(kSizeOfInitializedData, 0x7500),
    AtMost(kSizeOfUninitializedData, 0xABE7),
    Eq(kSubsystem, 2),
    Eq(kFileAlignment, 0x200),
    Eq(kBaseOfCode, 0x1000),
    Os(5),
    Eq(kMinorSubsystemVersion, 0),
    Eq(kImageBase, 0x1000000),
    Range(kMajorImageVersion, 4, 13),
    AtLeast(kResourceSize, 0x7000),
    Range(kDebugSize, 0x18, 0x40),
    Range(kIatSize, 0x180, 0x280),
    Range(kEntrySectionVirtualSize, 0x8000, 0xB000),
    Named(kLastSectionName, ".rsrc"),
    Named(kEntrySectionName, ".text"),
};
// The alternative for four or five sections. The other one demands exactly three, so a file can
// fit at most one of them, and each list can set its own limits for the same fields, such as an
// import size of exactly 0x8C there and a range here.
constexpr Cond kEntry39Sections45[] = {
    In(kNumberOfSections, V(4), V(5)),
    Eq(kDllCharacteristics, 0x8140),
    Range(kImportSize, 0xA0, 0xC0),
    Eq(kDebugSize, 0x1C),
    Eq(kCharacteristics, 0x0102),
    Range(kAddressOfEntryPoint, 0x6000, 0x7000),
    Range(kSizeOfCode, 0x6500, 0xC000),
    Range(kSizeOfInitializedData, 0x27000, 0x4A0000),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kSubsystem, 2),
    Range(kMajorLinkerVersion, 8, 11),
    Eq(kFileAlignment, 0x200),
    Eq(kBaseOfCode, 0x1000),
    Os(6),
    In(kImageBase, V(0x1000000), V(0x400000)),
    Eq(kMajorImageVersion, 6),
    Range(kBaseRelocSize, 0x800, 0x860),
    Range(kIatSize, 0x200, 0x300),
    Named(kEntrySectionName, ".text"),
    Named(kLastSectionName, ".reloc"),
};
// Any other NumberOfSections: declined.
constexpr Profile kEntry39BySections[] = {P(kEntry39Sections3), P(kEntry39Sections45)};
// The whole profile is this one choice. Nothing is shared between the two alternatives, so a
// condition meant for both has to be written into each list.
constexpr Cond kEntry39Profile[] = {AnyOf(kEntry39BySections)};
// Takes the first RCDATA resource and looks for a cabinet header within its first 0x400 bytes. The
// offset is written only when the header has been found.
int32_t ProbeEntry39(const DetectorInput& in, int32_t* offset) {
  constexpr int32_t kRcdata = 10;
  constexpr int32_t kCapacity = 5;
  ResourceDataEntry entries[kCapacity];
  int32_t count = 0;
  // Up to five entries are collected but only entries[0] is used. A true result is what the code
  // relies on before it reads that entry.
  if (!CollectResourceData(in.handle, ResourceRva(in), in.size, kRcdata, entries, kCapacity,
                           &count, in.object))
    return 0;
  // Despite its name, OffsetToData in a PE resource entry is an RVA, so it must be converted
  // before it can serve as a file position.
  int32_t x = RvaToFileOffset(in, entries[0].OffsetToData);
  uint8_t head[0x400];
  // r is the number of bytes read. A negative value is a failed read and ends the probe without a
  // note from this function, while 0 to 7 is a short read and gets one.
  int32_t r = ReadWindow(in, x, head, sizeof head);
  if (r < 0) return 0;
  // The 8 is the length of kCabinetHeader. Fewer bytes could not hold a match.
  if (r < 8) {
    Note<ProbeStep::kShortRead>(in.observer, false, Number(static_cast<uint32_t>(r)), Hex(x),
                                Number(8));
    return 0;
  }
  // The search covers r bytes, not the full array, because whatever lies behind them in head was
  // never initialised. The index p is relative to head, so x = 0x5000 and p = 0x20 give the offset
  // 0x5020.
  int32_t p = FindBytes(head, r, kCabinetHeader, sizeof kCabinetHeader);
  if (p < 0) {
    Note<ProbeStep::kPatternAbsent>(in.observer, false,
                                    observe::Bytes(kCabinetHeader, sizeof kCabinetHeader),
                                    Number(static_cast<uint32_t>(r)), Hex(x));
    return 0;
  }
  *offset = Add(x, static_cast<uint32_t>(p));
  return 1;
}
constexpr EntryDescription kEntry39 = {39, kIdCabinet, kLengthBlock, P(kEntry39Profile), ProbeEntry39,
                                {}};

// ---- entry 40 ----
constexpr Cond kEntry40A[] = {
    Eq(kNumberOfSections, 5),
    Range(kAddressOfEntryPoint, 0xB000, 0xC000),
    Range(kSizeOfCode, 0x11000, 0x12000),
    Eq(kDllCharacteristics, 0x8500),
    Range(kIatSize, 0x200, 0x2C0),
};
// The section count separates the builds: four here and five in kEntry40A, so the two cannot both
// fit one file. Their entry point ranges do not meet either.
constexpr Cond kEntry40B[] = {
    Eq(kNumberOfSections, 4),
    Range(kAddressOfEntryPoint, 0x1D000, 0x1E000),
    Eq(kCheckSum, 0),
    Eq(kDllCharacteristics, 0x8100),
    Range(kExportSize, 0x20, 0x50),
};
constexpr Profile kEntry40Builds[] = {P(kEntry40A), P(kEntry40B)};
// The conditions common to both builds stand here once, and AnyOf adds the ones that differ. A
// limit changed in this list affects both builds, one changed in kEntry40A or kEntry40B only that
// build.
constexpr Cond kEntry40Profile[] = {
    Eq(kCharacteristics, 0x0103),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kFileAlignment, 0x200),
    Eq(kSubsystem, 2),
    Linker(9, 0),
    Os(5, 0),
    Eq(kMinorSubsystemVersion, 0),
    ImageVersion(0, 0),
    Range(kImportSize, 0xD0, 0xE0),
    Eq(kDebugSize, 0x1C),
    Named(kEntrySectionName, ".text"),
    Named(kLastSectionName, ".rsrc"),
    Eq(kEntrySectionCharacteristics, 0x60000020),
    Eq(kLastSectionCharacteristics, 0x40000040),
    AnyOf(kEntry40Builds),
};
// Reads up to five blocks of 4096 bytes, 20480 in all, from the end of the last raw section
// onwards, and stops at the first block that holds the RAR marker.
int32_t ProbeEntry40(const DetectorInput& in, int32_t* offset) {
  constexpr int32_t kBlocks = 5;
  int32_t x = Offset(LastEnd(in));  // the first byte behind the last raw section's data
  if (!InsideOpen(in, x)) return 0;
  // x moves on with each block, so the starting point is kept for the notes, which report where
  // the search began.
  const int32_t start = x;
  uint8_t block[4096];
  for (int32_t b = 0; b < kBlocks; ++b) {
    // A block has to be read in full. One that falls short ends the probe without being searched.
    // If that is the first block, no kBlocksExhausted note is written, since nothing has been
    // searched yet.
    if (!ExactProbe(in, x, block, sizeof block)) {
      // The blocks read before the one that fell short hold no marker.
      if (b > 0)
        Note<ProbeStep::kBlocksExhausted>(in.observer, false,
                                          observe::Bytes(kRarMarker, sizeof kRarMarker),
                                          Number(static_cast<uint32_t>(b)), Number(sizeof block),
                                          Hex(start));
      return 0;
    }
    int32_t p = FindBytes(block, sizeof block, kRarMarker, sizeof kRarMarker);
    // p counts from the start of the current block, so x is added. With a start of 0x20000 and the
    // marker at 0x10 in the third block, x is 0x22000 and the offset 0x22010.
    if (p >= 0) {
      *offset = Add(x, static_cast<uint32_t>(p));
      return 1;
    }
    x = Add(x, sizeof block);
  }
  // Reached only after all five blocks were read in full and none held the marker.
  Note<ProbeStep::kBlocksExhausted>(in.observer, false,
                                    observe::Bytes(kRarMarker, sizeof kRarMarker),
                                    Number(kBlocks), Number(sizeof block), Hex(start));
  return 0;
}
constexpr EntryDescription kEntry40 = {40, kIdRar, kLengthBlock, P(kEntry40Profile), ProbeEntry40, {}};

// ---- entry 41 ----
constexpr Cond kEntry41Profile[] = {
    Eq(kNumberOfSections, 6),
    Eq(kCharacteristics, 0x0102),
    Range(kSizeOfCode, 0x6E00, 0x7500),
    Eq(kSizeOfUninitializedData, 0x4200),
    Linker(10, 0),
    Eq(kFileAlignment, 0x200),
    Range(kImportSize, 0xB0, 0xC0),
    Range(kResourceSize, 0x4000, 0x4200),
    Range(kIatSize, 0x2D0, 0x300),
    Range(kLastSectionSizeOfRawData, 0x1000, 0x3500),
    Eq(kEntrySectionCharacteristics, 0x60000020),
    Eq(kLastSectionCharacteristics, 0x42000040),
    Named(kEntrySectionName, ".text"),
    Named(kLastSectionName, ".reloc"),
};
// Looks at just 256 bytes, at a fixed distance behind the last raw section. With raw data at
// 0x10000 and a raw size of 0x2000 the section ends at 0x12000, and the window runs from 0x15000
// to 0x150FF.
int32_t ProbeEntry41(const DetectorInput& in, int32_t* offset) {
  int32_t x = Offset(LastEnd(in) + 0x3000);
  if (!InsideFrom0(in, x)) return 0;
  return NullsoftInStackWindow<256>(in, x, offset) ? 1 : 0;
}
constexpr EntryDescription kEntry41 = {41, kIdNullsoft, kLengthProbe, P(kEntry41Profile), ProbeEntry41,
                                {}};

// ---- entry 42 ----
constexpr Cond kEntry42Profile[] = {
    Eq(kNumberOfSections, 6),
    Eq(kCharacteristics, 0x0102),
    Range(kSizeOfCode, 0x7000, 0x8000),
    Range(kSizeOfUninitializedData, 0x4000, 0x5000),
    Linker(10),
    Range(kImportSize, 0xB0, 0xC0),
    Range(kIatSize, 0x200, 0x400),
    Range(kLastSectionSizeOfRawData, 0x1000, 0x4000),
    Eq(kEntrySectionCharacteristics, 0x60000020),
    Eq(kLastSectionCharacteristics, 0x42000040),
    Named(kEntrySectionName, ".text"),
    Named(kLastSectionName, ".reloc"),
};
// The last 4096 bytes of the last raw section's data.
int32_t ProbeEntry42(const DetectorInput& in, int32_t* offset) {
  // The window lies inside the section, not behind it. Raw data at 0xA000 with size 0x2800 ends at
  // 0xC800, so x is 0xB800. The subtraction is unsigned and would wrap for an end below 0x1000.
  int32_t x = Offset(LastEnd(in) - 0x1000);
  const int32_t first = Offset(pe::ShPointerToRawData(in.lastRawSection));
  // Keeps the window from starting before the section's own data. The profile asks for a raw size
  // of at least 0x1000, and at exactly 0x1000 x equals first, which is accepted. Narrowing the
  // window or widening that range means revisiting this check.
  if (x < first) {
    Note<ProbeStep::kBelow>(in.observer, false, Signed(x), Signed(first));
    return 0;
  }
  return NullsoftInStackWindow<4096>(in, x, offset) ? 1 : 0;
}
constexpr EntryDescription kEntry42 = {42, kIdNullsoft, kLengthProbe, P(kEntry42Profile), ProbeEntry42,
                                {}};

// ---- entry 43 ----
constexpr Cond kEntry43Profile[] = {
    Eq(kNumberOfSections, 6),
    Eq(kCharacteristics, 0x0102),
    Range(kSizeOfCode, 0x7000, 0x8000),
    Range(kSizeOfUninitializedData, 0x4000, 0x5000),
    Linker(10),
    Range(kImportSize, 0xB0, 0xC0),
    Range(kResourceSize, 0x5B000, 0x5D000),
    Range(kIatSize, 0x200, 0x400),
    Range(kLastSectionSizeOfRawData, 0xA00, 0x2000),
    Eq(kEntrySectionCharacteristics, 0x60000020),
    Eq(kLastSectionCharacteristics, 0x42000040),
    Named(kEntrySectionName, ".text"),
    Named(kLastSectionName, ".reloc"),
};
// Its profile overlaps with that of entry 42 in code size, linker, imports and part of the last
// section's raw size, but it also limits the resource size and searches behind the sections
// instead of inside the last one.
int32_t ProbeEntry43(const DetectorInput& in, int32_t* offset) {
  uint8_t fifth[pe::kSectionHeaderSize];
  if (!SectionByIndex(in, 4, fifth)) return 0;
  // If the last raw section directly follows the fifth, this equals LastEnd: a fifth section at
  // 0x9000 with size 0x5C000 ends at 0x65000, and a last raw size of 0xC00 gives 0x65C00. With a
  // gap between the two, x falls short of that end by the size of the gap.
  int32_t x = Offset(pe::ShPointerToRawData(fifth) + pe::ShSizeOfRawData(fifth) + LastSize(in));
  if (!InsideFrom0(in, x)) return 0;
  return NullsoftInStackWindow<256>(in, x, offset) ? 1 : 0;
}
constexpr EntryDescription kEntry43 = {43, kIdNullsoft, kLengthProbe, P(kEntry43Profile), ProbeEntry43,
                                {}};

// ---- entry 44 ----
constexpr Cond kEntry44Profile[] = {
    Range(kNumberOfSections, 4, 6),
    Eq(kCharacteristics, 0x0123),
    Range(kSizeOfCode, 0x1D000, 0x2E000),
    Range(kSizeOfInitializedData, 0x24000, 0x29000),
    Eq(kSizeOfUninitializedData, 0),
    Linker(9, 0),
    Eq(kSubsystem, 2),
    HasBits(kDllCharacteristics, 0x8000),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x120, 0x180),
    Range(kResourceSize, 0x26000, 0x5A000),
    Eq(kSecuritySize, 0),
};
// Uses the same finder as entry 38, but starts from the resource data directory, so the name of
// the section that holds the resources does not matter.
int32_t ProbeEntry44(const DetectorInput& in, int32_t* offset) {
  return FindAutoItScriptHeader(in.handle, in.size, RvaToFileOffset(in, ResourceRva(in)), offset,
                                in.object);
}
constexpr EntryDescription kEntry44 = {44, kIdAutoIt, kLengthBlock, P(kEntry44Profile), ProbeEntry44,
                                {}};

// ---- entry 45 ----
constexpr Cond kEntry45Profile[] = {
    Eq(kNumberOfSections, 6),
    Eq(kCharacteristics, 0x0102),
    Range(kSizeOfCode, 0x6F00, 0x7A00),
    Eq(kSizeOfUninitializedData, 0x4200),
    Linker(10, 0),
    Eq(kFileAlignment, 0x200),
    Range(kImportSize, 0xB0, 0xC0),
    AtLeast(kResourceSize, 0x1A000),
    Range(kIatSize, 0x2A0, 0x300),
    Range(kLastSectionSizeOfRawData, 0x1000, 0x3500),
    Eq(kEntrySectionCharacteristics, 0x60000020),
    Eq(kLastSectionCharacteristics, 0x42000040),
    Named(kEntrySectionName, ".text"),
    Named(kLastSectionName, ".reloc"),
};
// A variant of entry 41 with a larger distance and a window of 0x500 bytes. The resource size
// keeps the two apart: at most 0x4200 there and at least 0x1A000 here. A last section ending at
// 0x12000 puts the window at 0x2C000.
int32_t ProbeEntry45(const DetectorInput& in, int32_t* offset) {
  int32_t x = Offset(LastEnd(in) + 0x1A000);
  if (!InsideFrom0(in, x)) return 0;
  return NullsoftInStackWindow<0x500>(in, x, offset) ? 1 : 0;
}
constexpr EntryDescription kEntry45 = {45, kIdNullsoft, kLengthProbe, P(kEntry45Profile), ProbeEntry45,
                                {}};

// ---- entry 46 ----
constexpr Cond kEntry46Profile[] = {
    Range(kNumberOfSections, 4, 5),
    Range(kSizeOfCode, 0x80000, 0x81000),
    Range(kSizeOfInitializedData, 0x1D000, 0x1E000),
    Eq(kSizeOfUninitializedData, 0),
    Eq(kSubsystem, 2),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x150, 0x180),
    Range(kResourceSize, 0xA600, 0x141000),
    Eq(kSecuritySize, 0),
    HasBits(kEntrySectionCharacteristics, 0x60000020),
};
// The tag is looked for from the version resource, not from the start of the resource directory.
// Only one entry is requested, so further version resources play no part.
int32_t ProbeEntry46(const DetectorInput& in, int32_t* offset) {
  constexpr int32_t kVersion = 16;
  ResourceDataEntry version{};
  int32_t count = 0;
  if (!CollectResourceData(in.handle, ResourceRva(in), in.size, kVersion, &version, 1, &count,
                           in.object))
    return 0;
  // A size of exactly 0x200 still passes. The limit is tested before the finder runs, so a larger
  // version resource is declined without a search.
  if (version.Size > 0x200) {
    Note<ProbeStep::kResourceTooLarge>(in.observer, false, Number(kVersion), Hex(version.Size),
                                       Hex(0x200));
    return 0;
  }
  return FindEa06Tag(in.handle, in.size, RvaToFileOffset(in, version.OffsetToData), offset,
                     in.object);
}
constexpr EntryDescription kEntry46 = {46, kIdAutoIt, kLengthBlock, P(kEntry46Profile), ProbeEntry46,
                                {}};

// ---- entry 47 ----
constexpr Cond kEntry47Profile[] = {
    Range(kNumberOfSections, 2, 3),
    Eq(kCharacteristics, 0x0123),
    Range(kSizeOfCode, 0x66000, 0x6A000),
    Range(kSizeOfInitializedData, 0x24A00, 0x25000),
    Eq(kSizeOfUninitializedData, 0),
    Linker(8, 0),
    Eq(kSubsystem, 2),
    HasBits(kDllCharacteristics, 0x8000),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x80, 0x100),
    Range(kResourceSize, 0x13000, 0x14000),
    Eq(kSecuritySize, 0),
};
// Starts just behind the resource directory's data. The size is added to the RVA before the
// conversion, so the end address itself is mapped to the file: RVA 0x90000 with size 0x13800
// converts 0xA3800.
int32_t ProbeEntry47(const DetectorInput& in, int32_t* offset) {
  return FindEa06Tag(in.handle, in.size, RvaToFileOffset(in, ResourceRva(in) + ResourceSize(in)),
                     offset, in.object);
}
constexpr EntryDescription kEntry47 = {47, kIdAutoIt, kLengthBlock, P(kEntry47Profile), ProbeEntry47,
                                {}};

// ---- entry 48 (PE32+ files) ----
constexpr Cond kEntry48Profile[] = {
    Eq(kNumberOfSections, 6),
    HasBits(kCharacteristics, 0x0022),
    Range(kSizeOfCode, 0xA3A00, 0xA4A00),
    Range(kSizeOfInitializedData, 0x56800, 0x1ACA00),
    Eq(kSizeOfUninitializedData, 0),
    Linker(11, 0),
    Range(kAddressOfEntryPoint, 0x2C000, 0x2D000),
    Eq(kSubsystem, 2),
    Eq(kDllCharacteristics, 0x8160),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x100, 0x200),
    AtLeast(kResourceSize, 0x17000),
    Eq(kSecuritySize, 0),
    Range(kEntrySectionSizeOfRawData, 0xA3A00, 0xA4A00),
    HasBits(kEntrySectionCharacteristics, 0x60000020),
};
// Does no address work of its own and returns the shared helper's result unchanged. The profile
// asks for the characteristics bits 0x0022 and leaves out 0x0100, the flag for 32-bit machines,
// which entry 50 requires.
int32_t ProbeEntry48(const DetectorInput& in, int32_t* offset) {
  return ScriptHeaderFromRcdata(in, 0x300, offset);
}
constexpr EntryDescription kEntry48 = {48, kIdAutoIt, kLengthBlock, P(kEntry48Profile), ProbeEntry48,
                                {}};

// ---- entry 49 ----
constexpr Cond kEntry49Profile[] = {
    Eq(kNumberOfSections, 4),
    Eq(kCharacteristics, 0x0123),
    Linker(10),
    Range(kSizeOfCode, 0x80000, 0x81000),
    Range(kSizeOfInitializedData, 0xE0000, 0x150000),
    Eq(kSubsystem, 2),
    Eq(kDllCharacteristics, 0x8000),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x150, 0x160),
    Range(kResourceSize, 0xD0000, 0x120000),
    Eq(kSecuritySize, 0),
};
// Needs exactly two message table resources and searches from one of them, chosen by size.
int32_t ProbeEntry49(const DetectorInput& in, int32_t* offset) {
  constexpr int32_t kMessageTable = 11;
  ResourceDataEntry tables[2];
  int32_t count = 0;
  if (!CollectResourceData(in.handle, ResourceRva(in), in.size, kMessageTable, tables, 2, &count,
                           in.object))
    return 0;
  // The choice below may read either element, so both must have been filled. Any other count is
  // noted and declined.
  if (count != 2) {
    Note<ProbeStep::kResourceCount>(in.observer, false, Number(static_cast<uint32_t>(count)),
                                    Number(kMessageTable), observe::Text("2"));
    return 0;
  }
  // Takes the first table if it is smaller than 0x5000 and the second otherwise. Sizes 0x800 and
  // 0x6000 select the first, 0x6000 and 0x800 the second, and a first table of exactly 0x5000 also
  // selects the second. The size of the second table is not looked at.
  const ResourceDataEntry& chosen = tables[0].Size >= 0x5000 ? tables[1] : tables[0];
  return FindEa06Tag(in.handle, in.size, RvaToFileOffset(in, chosen.OffsetToData), offset,
                     in.object);
}
constexpr EntryDescription kEntry49 = {49, kIdAutoIt, kLengthBlock, P(kEntry49Profile), ProbeEntry49,
                                {}};

// ---- entry 50 ----
constexpr Cond kEntry50Profile[] = {
    Eq(kNumberOfSections, 4),
    HasBits(kCharacteristics, 0x0123),
    Range(kSizeOfCode, 0x80000, 0x90000),
    Range(kSizeOfInitializedData, 0x49000, 0x79000),
    Eq(kSizeOfUninitializedData, 0),
    Linker(10, 0),
    Range(kAddressOfEntryPoint, 0x16000, 0x17000),
    Eq(kSubsystem, 2),
    Eq(kDllCharacteristics, 0x8000),
    Eq(kExportSize, 0),
    Range(kImportSize, 0x100, 0x200),
    AtLeast(kResourceSize, 0x30000),
    Eq(kSecuritySize, 0),
    Range(kEntrySectionSizeOfRawData, 0x80000, 0x90000),
    HasBits(kEntrySectionCharacteristics, 0x60000020),
};
// Goes through the resource types 1 to 17 in ascending order and takes the first resource of each.
// The first one larger than 0x25000 settles the result: the finder's answer is returned even if it
// is a miss, and later types are not tried. If type 3 offers 0x2000 bytes and type 10 offers
// 0x30000, type 10 is searched. A size of exactly 0x25000 is not enough.
int32_t ProbeEntry50(const DetectorInput& in, int32_t* offset) {
  constexpr int32_t kFirstType = 1;
  constexpr int32_t kLastType = 17;
  for (int32_t type = kFirstType; type <= kLastType; ++type) {
    // Declared inside the loop so that each type starts with a zeroed entry and no size carries
    // over from the type before.
    ResourceDataEntry first{};
    int32_t count = 0;
    if (CollectResourceData(in.handle, ResourceRva(in), in.size, type, &first, 1, &count,
                            in.object) &&
        first.Size > 0x25000)
      return FindEa06Tag(in.handle, in.size, RvaToFileOffset(in, first.OffsetToData), offset,
                         in.object);
  }
  // Means that no type had a large enough first resource. A failed tag search does not get here,
  // because it returns from inside the loop.
  Note<ProbeStep::kNoResourceType>(in.observer, false, Number(kFirstType), Number(kLastType),
                                   Hex(0x25000));
  return 0;
}
constexpr EntryDescription kEntry50 = {50, kIdAutoIt, kLengthBlock, P(kEntry50Profile), ProbeEntry50,
                                {}};

}  // namespace

// The entries of this file, for CatalogueDescription().
extern const EntryDescription* const kCatalogue35To50[] = {&kEntry35, &kEntry36, &kEntry37, &kEntry38, &kEntry39, &kEntry40, &kEntry41, &kEntry42, &kEntry43, &kEntry44, &kEntry45, &kEntry46, &kEntry47, &kEntry48, &kEntry49, &kEntry50, nullptr};

// Each line pairs a detector name with the description of the same number, and a mismatch would
// still compile as long as both names exist. The list above ends with nullptr, so it can be walked
// without a count, and a new entry has to go in before that terminator.
VX_STRUCTURAL_DETECTOR(DetectEntry35, kEntry35)
VX_STRUCTURAL_DETECTOR(DetectEntry36, kEntry36)
VX_STRUCTURAL_DETECTOR(DetectEntry37, kEntry37)
VX_STRUCTURAL_DETECTOR(DetectEntry38, kEntry38)
VX_STRUCTURAL_DETECTOR(DetectEntry39, kEntry39)
VX_STRUCTURAL_DETECTOR(DetectEntry40, kEntry40)
VX_STRUCTURAL_DETECTOR(DetectEntry41, kEntry41)
VX_STRUCTURAL_DETECTOR(DetectEntry42, kEntry42)
VX_STRUCTURAL_DETECTOR(DetectEntry43, kEntry43)
VX_STRUCTURAL_DETECTOR(DetectEntry44, kEntry44)
VX_STRUCTURAL_DETECTOR(DetectEntry45, kEntry45)
VX_STRUCTURAL_DETECTOR(DetectEntry46, kEntry46)
VX_STRUCTURAL_DETECTOR(DetectEntry47, kEntry47)
VX_STRUCTURAL_DETECTOR(DetectEntry48, kEntry48)
VX_STRUCTURAL_DETECTOR(DetectEntry49, kEntry49)
VX_STRUCTURAL_DETECTOR(DetectEntry50, kEntry50)
