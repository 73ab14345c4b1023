// Sections, section roles, RVA mapping and what stands on it.
#include "pemodel/pe_sections.h"

#include <cstring>

#include "frame/platform.h"
#include "pemodel/pe_headers.h"
#include "pemodel/pe_piece.h"

using namespace pemodel;

namespace {

// Loads the section table, maps RVAs to file offsets through it, and builds on both to find
// section roles, directory offsets, the entry point's bytes and the overlay. The loaders in the
// unnamed namespace each fill one cached piece of the image; the public functions check arguments,
// run the loaders and copy results out. ImageMapRva is the centre: it needs the selected optional
// header and the section table but no roles, which is why LoadSectionRoles can call it while the
// roles are still being computed.
constexpr uint32_t kSubsystemNative = 1;
// Alignments above this are cut to it when raw starts and RVAs are rounded.
constexpr uint32_t kAlignmentCap = 512;

bool LoadSectionTableOffset(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceSectionTableOffset);
  if (state >= 0) return state == 1;
  if (!LoadOptionalHeaderOffset(image) || !LoadFileHeader(image)) return false;
  uint32_t behind = image->fileHeader.SizeOfOptionalHeader;
  // A SizeOfOptionalHeader of 0 gives no distance to the table, so it is worked out from the
  // layout: the fixed part plus at most 16 directories. For PE32 with all 16 that is 96 + 16 × 8 =
  // 224 bytes.
  if (behind == 0) {
    if (!LoadSelectedOptionalHeader(image)) return false;
    uint32_t directories = SelectedRvaAndSizes(image);
    if (directories > kDirectoryCountMax) directories = kDirectoryCountMax;
    behind = (image->width == 1 ? sizeof(PeOptionalHeader32) : sizeof(PeOptionalHeader64)) +
             directories * sizeof(PeDataDirectory);
  }
  image->sectionTableOffset = OffsetAdd(image->optionalHeaderOffset, behind);
  return Succeed(&image->succeeded1, kPieceSectionTableOffset);
}

bool LoadSectionTable(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceSectionTable);
  if (state >= 0) return state == 1;
  if (!LoadSectionTableOffset(image) || !LoadFileHeader(image)) return false;
  const uint32_t count = image->fileHeader.NumberOfSections;
  // A file without sections still succeeds, with count 0 and no table allocated, so users of
  // sectionTable must look at the count first.
  if (count != 0) {
    const uint32_t bytes = count * sizeof(PeSectionHeader);  // at most 65535 × 40
    auto* table = static_cast<PeSectionHeader*>(PlatAlloc(bytes));
    if (!table) return false;
    if (!ReadExact(image, image->sectionTableOffset, table, bytes)) {
      PlatFree(table);
      return false;
    }
    image->sectionTable = table;
  }
  image->sectionCount = static_cast<int32_t>(count);
  return Succeed(&image->succeeded1, kPieceSectionTable);
}

// The larger of the two sizes: VirtualSize 0x1200 with 0x1000 raw bytes gives 0x1200, and a
// VirtualSize of 0 falls back to the raw size.
uint32_t Extent(const PeSectionHeader& s) {
  return s.VirtualSize > s.SizeOfRawData ? s.VirtualSize : s.SizeOfRawData;
}

// Only the start of the raw data has to lie inside the file; its end is not checked here.
bool IsRaw(const PeImage* image, const PeSectionHeader& s) {
  return s.SizeOfRawData != 0 && s.PointerToRawData < static_cast<uint32_t>(image->fileSize);
}

// VirtualAddress <= rva < VirtualAddress + extent, subtracting first so that a
// section reaching past 0xFFFFFFFF still holds the addresses up to the top.
bool Holds(const PeSectionHeader& s, uint32_t rva) {
  return rva >= s.VirtualAddress && rva - s.VirtualAddress < Extent(s);
}
// The same with the end included.
bool HoldsEndIncluded(const PeSectionHeader& s, uint32_t rva) {
  // With VirtualAddress 0x1000 and extent 0x200 this accepts 0x1200, which Holds rejects.
  return rva >= s.VirtualAddress && rva - s.VirtualAddress <= Extent(s);
}

bool LoadSectionRoles(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceSectionRoles);
  if (state >= 0) return state == 1;
  if (!LoadSectionTable(image)) return false;
  int32_t* roles = image->sectionRoles;
  for (int32_t r = 0; r < kSectionRoleCount; ++r) roles[r] = -1;
  const int32_t count = image->sectionCount;
  if (count == 0) return Succeed(&image->succeeded1, kPieceSectionRoles);

  const PeSectionHeader* table = image->sectionTable;
  roles[FirstSection] = 0;
  roles[LastSection] = count - 1;
  int32_t highestPointer = -1;  // candidate values, signed as the roles compare them
  int32_t lowestPointer = 0;
  uint32_t smallest = 0, largest = 0;
  int32_t executable[2] = {-1, -1};
  for (int32_t i = 0; i < count; ++i) {
    const PeSectionHeader& s = table[i];
    const int32_t pointer = static_cast<int32_t>(s.PointerToRawData);
    if (s.SizeOfRawData == 0 && roles[FirstEmptySection] == -1) roles[FirstEmptySection] = i;
    const bool raw = IsRaw(image, s);
    if (raw && roles[FirstRawSection] == -1) roles[FirstRawSection] = i;
    // A tie goes to the later section: pointers 0x400, 0x600, 0x600 give index 2.
    if (pointer >= highestPointer) {
      roles[HighestRawPointerSection] = i;
      highestPointer = pointer;
    }
    if (lowestPointer == 0 || lowestPointer > pointer) {
      roles[LowestRawPointerSection] = i;
      lowestPointer = pointer;
    }
    const uint32_t extent = Extent(s);
    // Both size roles leave a tie with the earlier section and pass over extents of 0, so 0 in
    // smallest can stand for "none yet".
    if (extent != 0 && (smallest == 0 || extent < smallest)) {
      roles[SmallestSection] = i;
      smallest = extent;
    }
    if (extent != 0 && extent > largest) {
      roles[LargestSection] = i;
      largest = extent;
    }
    // Two candidates are enough: OtherCodeSection has to step around one section at most, the one
    // with the entry point.
    if (raw && (s.Characteristics & kSectionExecutable)) {
      if (executable[0] == -1) {
        executable[0] = i;
      } else if (executable[1] == -1) {
        executable[1] = i;
      }
    }
  }
  if (largest == 0) {  // no section has a non-zero extent
    roles[SmallestSection] = roles[FirstRawSection];
    roles[LargestSection] = roles[FirstRawSection];
  }
  // Walking backwards makes the first match the last one in table order.
  for (int32_t i = count - 1; i >= 0; --i) {
    if (table[i].SizeOfRawData == 0 && roles[LastEmptySection] == -1) roles[LastEmptySection] = i;
    if (IsRaw(image, table[i]) && roles[LastRawSection] == -1) roles[LastRawSection] = i;
  }
  // The entry section is optional: without a readable optional header or a mapped entry point its
  // role stays -1 and the piece still succeeds. An entry point inside the headers maps with index
  // -1, which gives the same result.
  if (LoadSelectedOptionalHeader(image)) {
    int32_t index = -1;
    if (ImageMapRva(image, SelectedEntryPointRva(image), 0, &index) != -1) {
      roles[EntrySection] = index;
    }
  }
  // With executable sections 0 and 3, an entry point in 0 gives 3 and an entry point in 2 gives 0.
  // If the only executable raw section holds the entry point, the role is -1.
  roles[OtherCodeSection] =
      executable[0] != roles[EntrySection] ? executable[0] : executable[1];
  return Succeed(&image->succeeded1, kPieceSectionRoles);
}

bool LoadEntryPointOffset(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted2, &image->succeeded2, kPieceEntryPointOffset);
  if (state >= 0) return state == 1;
  if (!LoadSelectedOptionalHeader(image)) return false;
  // The piece succeeds even when the entry point maps nowhere and -1 is stored; users must check
  // the value, as LoadEntryBytes does.
  image->entryPointOffset = ImageRvaToOffset(image, SelectedEntryPointRva(image));
  return Succeed(&image->succeeded2, kPieceEntryPointOffset);
}

bool LoadEntryBytes(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted2, &image->succeeded2, kPieceEntryBytes);
  if (state >= 0) return state == 1;
  if (!LoadEntryPointOffset(image)) return false;
  const int32_t offset = image->entryPointOffset;
  if (offset < 0 || offset >= image->fileSize) return false;
  int32_t got = ReadCached(image->cache, offset, image->entryBytes, kEntryBytesSize);
  if (got < 0) return false;
  // May be less than kEntryBytesSize when the entry point lies close to the end of the file.
  image->entryBytesCount = got;
  return Succeed(&image->succeeded2, kPieceEntryBytes);
}

}  // namespace

// Answers from the file header alone, so the count can be non-zero even when the section table
// cannot be read.
int32_t ImageSectionCount(PeImage* image) {
  if (!image || !LoadFileHeader(image)) return 0;
  return image->fileHeader.NumberOfSections;
}

int32_t ImageSectionTableOffset(PeImage* image) {
  return image && LoadSectionTableOffset(image) ? image->sectionTableOffset : -1;
}

int32_t LoadImageSectionTable(PeImage* image) { return image && LoadSectionTable(image) ? 1 : 0; }

int32_t ComputeSectionRoles(PeImage* image) { return image && LoadSectionRoles(image) ? 1 : 0; }

int32_t ImageSection(PeImage* image, int32_t index, PeSectionHeader* header, char* name,
                     int32_t* headerOffset) {
  if (!header && !name && !headerOffset) return 0;
  if (!image || !LoadSectionTable(image)) return 0;
  if (image->sectionCount == 0 || index < 0 || index >= image->sectionCount) return 0;
  const PeSectionHeader& s = image->sectionTable[index];
  if (header) *header = s;
  if (name) {
    std::memcpy(name, s.Name, sizeof s.Name);
    // A full 8-character name has no terminator in the file, so the caller's buffer needs 9 bytes.
    name[sizeof s.Name] = 0;
  }
  // With the table at 0x178, the header of section 2 is at 0x178 + 2 × 40 = 0x1C8.
  if (headerOffset) {
    *headerOffset = OffsetAdd(image->sectionTableOffset,
                              static_cast<uint32_t>(index) * sizeof(PeSectionHeader));
  }
  return 1;
}

int32_t ImageSectionByRole(PeImage* image, int32_t role, PeSectionHeader* header, int32_t* index,
                           char* name, int32_t* headerOffset) {
  if (!header && !index && !name && !headerOffset) return 0;
  if (role < 0 || role >= kSectionRoleCount) return 0;
  if (!image || !LoadSectionTable(image) || !LoadSectionRoles(image)) return 0;
  const int32_t chosen = image->sectionRoles[role];
  if (chosen == -1) return 0;
  // ImageSection fails when it gets no output at all, so it is skipped when the caller wants only
  // the index.
  if ((header || name || headerOffset) && !ImageSection(image, chosen, header, name, headerOffset)) {
    return 0;
  }
  if (index) *index = chosen;
  return 1;
}

int32_t ImageSectionHeader(PeImage* image, int32_t index, PeSectionHeader* header) {
  if (!header) return 0;
  return ImageSection(image, index, header, nullptr, nullptr);
}

int32_t ImageSectionHeaderByRole(PeImage* image, int32_t role, PeSectionHeader* header) {
  return ImageSectionByRole(image, role, header, nullptr, nullptr, nullptr);
}

// Tries four rules in order: a section that holds the RVA, the end address of the last section,
// the headers, and a section that holds the RVA rounded down. Sections without raw data never
// match. The answer is -1 when no rule fits; sectionIndex is -1 then too, and also for a hit in
// the headers.
int32_t ImageMapRva(PeImage* image, uint32_t rva, int32_t headersExcluded, int32_t* sectionIndex) {
  if (sectionIndex) *sectionIndex = -1;
  if (!image || !LoadSelectedOptionalHeader(image) || !LoadSectionTable(image)) return -1;
  const uint32_t subsystem = SelectedSubsystem(image);
  uint32_t fileAlignment = SelectedFileAlignment(image);
  if (fileAlignment > kAlignmentCap) fileAlignment = kAlignmentCap;
  uint32_t sectionAlignment = SelectedSectionAlignment(image);
  if (sectionAlignment > kAlignmentCap) sectionAlignment = kAlignmentCap;
  const PeSectionHeader* table = image->sectionTable;
  const int32_t count = image->sectionCount;

  // All address arithmetic here is 32-bit and wraps on purpose.
  auto answer = [&](int32_t i) {
    if (sectionIndex) *sectionIndex = i;
    const PeSectionHeader& s = table[i];
    // Except for the native subsystem, the raw start is rounded down to the capped file alignment.
    // With alignment 0x200, a PointerToRawData of 0x410 counts as 0x400, so RVA 0x1010 in a
    // section at 0x1000 maps to 0x410.
    const uint32_t rawBase =
        subsystem == kSubsystemNative ? s.PointerToRawData : s.PointerToRawData & (0u - fileAlignment);
    return static_cast<int32_t>(rva - s.VirtualAddress + rawBase);
  };

  uint32_t low = 0xFFFFFFFF;
  // Going from the last section to the first lets the later one win where sections overlap. low
  // also takes in sections without raw data and is complete only when the loop ends without a
  // match, the only case that uses it.
  for (int32_t i = count - 1; i >= 0; --i) {
    const PeSectionHeader& s = table[i];
    if (s.VirtualAddress < low) low = s.VirtualAddress;
    if (s.SizeOfRawData == 0) continue;
    if (Holds(s, rva)) return answer(i);
  }
  if (count > 0) {
    const PeSectionHeader& last = table[count - 1];
    if (last.SizeOfRawData != 0 && HoldsEndIncluded(last, rva)) return answer(count - 1);
  }
  // Below the lowest section the headers are mapped one to one, so the RVA is itself the file
  // offset.
  if (!headersExcluded && rva < low) {
    if (sectionIndex) *sectionIndex = -1;
    return static_cast<int32_t>(rva);
  }
  // Reaches addresses just behind a section's extent. With a section at 0x1000, extent 0x210 and
  // alignment 0x1000 cut to 0x200, RVA 0x1234 rounds to 0x1200 and matches; the offset is still
  // computed from 0x1234.
  const uint32_t aligned = rva & (0u - sectionAlignment);
  for (int32_t i = count - 1; i >= 0; --i) {
    const PeSectionHeader& s = table[i];
    if (s.SizeOfRawData == 0) continue;
    if (Holds(s, aligned)) return answer(i);
  }
  return -1;
}

int32_t ImageRvaToOffset(PeImage* image, uint32_t rva) { return ImageMapRva(image, rva, 0, nullptr); }

int32_t ImageDirectoryOffset(PeImage* image, int32_t index, PeDataDirectory* out) {
  PeDataDirectory directory;
  if (!ImageDirectory(image, index, &directory)) return 0;
  // Headers are excluded, so a directory whose RVA lies below every section counts as not found.
  int32_t offset = ImageMapRva(image, directory.VirtualAddress, 1, nullptr);
  // A mapping below 0 is no file offset; like -1 it answers failure.
  if (offset < 0) return 0;
  if (out) *out = directory;
  return offset;
}

// -1 covers both a failed load and an entry point that maps nowhere.
int32_t ImageEntryPointOffset(PeImage* image) {
  return image && LoadEntryPointOffset(image) ? image->entryPointOffset : -1;
}

int32_t ImageOverlayOffset(PeImage* image) {
  PeSectionHeader last;
  if (!ImageSectionHeaderByRole(image, LastRawSection, &last)) return -1;
  // The end in 64 bits: a SizeOfRawData that would wrap a 32-bit sum back into
  // the file is beyond the file.
  const uint64_t end = static_cast<uint64_t>(last.PointerToRawData) + last.SizeOfRawData;
  // An end equal to the file size is accepted, so an answer of fileSize means that nothing follows
  // the last raw section. That section is the last in table order, not the one with the highest
  // raw pointer.
  if (end > static_cast<uint64_t>(image->fileSize)) return -1;
  return static_cast<int32_t>(end);
}

int32_t ImageEntryBytes(PeImage* image, uint8_t* out, int32_t* count) {
  if (!out || !count || !image || !LoadEntryBytes(image)) return 0;
  // The stored count (the engine's, when it read the bytes) is trusted only
  // within the buffer.
  int32_t stored = image->entryBytesCount;
  if (stored < 0) stored = 0;
  if (stored > kEntryBytesSize) stored = kEntryBytesSize;
  // count is the caller's capacity on entry and the number of bytes copied on return: asking for
  // 16 with 10 stored gives 10. A negative capacity is taken as 0 and still succeeds.
  int32_t n = *count < 0 ? 0 : *count;
  if (n > stored) n = stored;
  std::memcpy(out, image->entryBytes, static_cast<uint32_t>(n));
  *count = n;
  return 1;
}

namespace pemodel {

// The count and the succeeded bit stay set, so ResetPeImage has to follow before the image is used
// again; otherwise LoadSectionTable would report success with a null table.
void ReleaseSections(PeImage* image) {
  PlatFree(image->sectionTable);
  image->sectionTable = nullptr;
}

}  // namespace pemodel
