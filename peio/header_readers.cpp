#include "peio/header_readers.h"

#include <cstring>

// All offset arithmetic here is done in uint32_t on purpose: the derived
// offsets wrap modulo 2^32 and are handed out as signed 32-bit values.

namespace {

using namespace pe;

inline int32_t AsOffset(uint32_t value) { return static_cast<int32_t>(value); }

// Seeks from the start of the file; true when the position landed on the
// offset. A negative offset never lands: no seek is issued for it.
bool SeekTo(FileWrapObject* object, int32_t handle, int32_t offset) {
  return offset >= 0 && object->Seek(handle, offset, kSeekStart) == offset;
}

// Reads `count` bytes at `offset` into `buffer`, the count not checked. When
// the seek does not land nothing is read: a read from wherever the position
// happened to be would hand out bytes of some other part of the file as the
// header.
void ReadUnchecked(FileWrapObject* object, int32_t handle, uint32_t offset, uint8_t* buffer,
                   int32_t count) {
  if (SeekTo(object, handle, AsOffset(offset))) object->Read(handle, buffer, count);
}

uint32_t OptionalHeaderOffset(FileWrapObject* object, int32_t handle) {
  return static_cast<uint32_t>(PeHeaderOffset(object, handle)) + kOptionalHeaderFromPe;
}

// ASCII letters folded to lower case; every other byte compares as is.
inline uint8_t FoldCase(uint8_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Compares the 9-byte name (8 bytes and a zero) with a zero-terminated text.
bool NameEquals(const uint8_t name[kSectionNameBufferSize], const char* text) {
  for (uint32_t i = 0; i < kSectionNameBufferSize; ++i) {
    const uint8_t a = name[i];
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if (FoldCase(a) != FoldCase(b)) return false;
    if (a == 0) return true;
  }
  return true;  // not reached: name[8] is 0
}

// One header of the table into a zero-filled buffer: seek to it and read 40
// bytes. True when all 40 arrived ("a short read" otherwise, the seek not
// landing included).
bool ReadHeaderAt(FileWrapObject* object, int32_t handle, uint32_t tableOffset, uint32_t index,
                  uint8_t header[kSectionHeaderSize]) {
  std::memset(header, 0, kSectionHeaderSize);
  if (!SeekTo(object, handle, AsOffset(tableOffset + kSectionHeaderSize * index))) return false;
  return object->Read(handle, header, kSectionHeaderSize) == static_cast<int32_t>(kSectionHeaderSize);
}

// ReadSectionHeaderByIndex with the table offset already known: the same seek,
// read and seek back, without reading the headers again for every index.
bool ReadHeaderByIndexFrom(FileWrapObject* object, int32_t handle, uint32_t tableOffset,
                           uint32_t index, uint8_t header[kSectionHeaderSize]) {
  const int32_t offset = AsOffset(tableOffset + kSectionHeaderSize * index);
  if (!SeekTo(object, handle, offset)) return false;
  object->Read(handle, header, kSectionHeaderSize);
  object->Seek(handle, offset, kSeekStart);
  return true;
}

// End of a section's RVA range: VirtualAddress + max(VirtualSize,
// SizeOfRawData), or 0xFFFFFFFF when the sum wraps.
uint32_t SectionRvaEnd(const uint8_t header[kSectionHeaderSize]) {
  const uint32_t va = ShVirtualAddress(header);
  const uint32_t vsize = ShVirtualSize(header);
  const uint32_t raw = ShSizeOfRawData(header);
  const uint32_t end = va + (vsize > raw ? vsize : raw);
  return end < va ? 0xFFFFFFFFu : end;
}

enum class RvaLookup { kFound, kNone, kLastUnreadable, kBelowLowest };

// The three-pass section lookup by RVA. With `belowLowest`, an RVA below the
// lowest VirtualAddress read in pass 1 ends the lookup after pass 2.
RvaLookup LookupSectionByRva(FileWrapObject* object, int32_t handle, uint32_t rva,
                             bool belowLowest, uint8_t header[kSectionHeaderSize]) {
  const uint32_t count = static_cast<uint32_t>(SectionCount(object, handle));
  const uint32_t table = static_cast<uint32_t>(SectionTableOffset(object, handle));

  // Pass 1: the highest-indexed section holding the RVA, end excluded.
  uint32_t lowest = 0xFFFFFFFFu;
  for (uint32_t i = count; i-- > 0;) {
    if (!ReadHeaderAt(object, handle, table, i, header)) break;
    const uint32_t va = ShVirtualAddress(header);
    if (va < lowest) lowest = va;
    if (ShSizeOfRawData(header) == 0) continue;
    if (va <= rva && rva < SectionRvaEnd(header)) return RvaLookup::kFound;
  }

  // Pass 2: the last section once more, its end included.
  if (count > 0) {
    if (!ReadHeaderAt(object, handle, table, count - 1, header)) return RvaLookup::kLastUnreadable;
    if (ShSizeOfRawData(header) != 0 && ShVirtualAddress(header) <= rva &&
        rva <= SectionRvaEnd(header))
      return RvaLookup::kFound;
  }

  if (belowLowest && rva < lowest) return RvaLookup::kBelowLowest;

  // Pass 3: the RVA rounded down to min(SectionAlignment, 512). For an
  // alignment that is not a power of two the mask is what it is.
  uint8_t optional[kOptionalHeader32Size] = {};
  ReadOptionalHeader32(object, handle, optional);
  uint32_t alignment = OhSectionAlignment(optional);
  if (alignment > 512) alignment = 512;
  const uint32_t rounded = rva & (0u - alignment);
  for (uint32_t i = count; i-- > 0;) {
    if (!ReadHeaderAt(object, handle, table, i, header)) break;
    if (ShSizeOfRawData(header) == 0) continue;
    if (ShVirtualAddress(header) <= rounded && rounded < SectionRvaEnd(header))
      return RvaLookup::kFound;
  }
  return RvaLookup::kNone;
}

}  // namespace

int32_t ReadDosHeader(FileWrapObject* object, int32_t handle, uint8_t dosHeader[kDosHeaderSize]) {
  if (dosHeader == nullptr) return 0;
  const int32_t position = object->Tell(handle);
  object->Seek(handle, 0, kSeekStart);
  if (object->Read(handle, dosHeader, kDosHeaderSize) < static_cast<int32_t>(kDosHeaderSize))
    return 0;
  object->Seek(handle, position, kSeekStart);
  return 1;
}

int32_t PeHeaderOffset(FileWrapObject* object, int32_t handle) {
  uint8_t dos[kDosHeaderSize] = {};
  if (!ReadDosHeader(object, handle, dos)) return 0;
  return AsOffset(DosLfanew(dos));
}

int32_t ReadFileHeader(FileWrapObject* object, int32_t handle,
                       uint8_t fileHeader[kFileHeaderSize]) {
  if (fileHeader == nullptr) return 0;
  // The position is taken before the DOS header is read, so that even a
  // short DOS header does not move it.
  const int32_t position = object->Tell(handle);
  const uint32_t offset = static_cast<uint32_t>(PeHeaderOffset(object, handle)) + kFileHeaderFromPe;
  ReadUnchecked(object, handle, offset, fileHeader, kFileHeaderSize);
  object->Seek(handle, position, kSeekStart);
  return 1;
}

int32_t SectionCount(FileWrapObject* object, int32_t handle) {
  uint8_t fileHeader[kFileHeaderSize] = {};
  ReadFileHeader(object, handle, fileHeader);
  return FhNumberOfSections(fileHeader);
}

int32_t ReadOptionalHeader32(FileWrapObject* object, int32_t handle,
                             uint8_t optionalHeader[kOptionalHeader32Size]) {
  if (optionalHeader == nullptr) return 0;
  const int32_t position = object->Tell(handle);
  ReadUnchecked(object, handle, OptionalHeaderOffset(object, handle), optionalHeader,
                kOptionalHeader32Size);
  object->Seek(handle, position, kSeekStart);
  return 1;
}

int32_t ReadOptionalHeader64(FileWrapObject* object, int32_t handle,
                             uint8_t optionalHeader[kOptionalHeader64Size]) {
  if (optionalHeader == nullptr) return 0;
  const int32_t position = object->Tell(handle);
  ReadUnchecked(object, handle, OptionalHeaderOffset(object, handle), optionalHeader,
                kOptionalHeader64Size);
  object->Seek(handle, position, kSeekStart);
  return 1;
}

uint32_t EntryPointRva(FileWrapObject* object, int32_t handle) {
  uint8_t optional[kOptionalHeader32Size] = {};
  ReadOptionalHeader32(object, handle, optional);
  return OhAddressOfEntryPoint(optional);
}

int32_t SectionTableOffset(FileWrapObject* object, int32_t handle) {
  uint8_t fileHeader[kFileHeaderSize] = {};
  ReadFileHeader(object, handle, fileHeader);
  uint8_t optional[kOptionalHeader32Size] = {};
  ReadOptionalHeader32(object, handle, optional);
  const uint32_t optionalOffset = OptionalHeaderOffset(object, handle);
  const uint32_t size = FhSizeOfOptionalHeader(fileHeader);
  if (size != 0) return AsOffset(optionalOffset + size);
  return AsOffset(optionalOffset + kOptionalHeader32Size +
                  kDataDirectorySize * Oh32NumberOfRvaAndSizes(optional));
}

namespace {

int32_t ReadDirectories(FileWrapObject* object, int32_t handle, uint8_t* directories,
                        uint32_t count, uint32_t headerSize) {
  if (directories == nullptr || count > kMaxDataDirectories) return 0;
  const int32_t offset = AsOffset(OptionalHeaderOffset(object, handle) + headerSize);
  if (!SeekTo(object, handle, offset)) return 0;
  const int32_t bytes = static_cast<int32_t>(kDataDirectorySize * count);
  if (bytes == 0) return 1;
  return object->Read(handle, directories, bytes) == bytes ? 1 : 0;
}

}  // namespace

int32_t ReadDataDirectories32(FileWrapObject* object, int32_t handle,
                              uint8_t directories[kDataDirectoriesSize],
                              const uint8_t optionalHeader[kOptionalHeader32Size]) {
  if (optionalHeader == nullptr) return 0;
  return ReadDirectories(object, handle, directories, Oh32NumberOfRvaAndSizes(optionalHeader),
                         kOptionalHeader32Size);
}

int32_t ReadDataDirectories64(FileWrapObject* object, int32_t handle,
                              uint8_t directories[kDataDirectoriesSize],
                              const uint8_t optionalHeader[kOptionalHeader64Size]) {
  if (optionalHeader == nullptr) return 0;
  return ReadDirectories(object, handle, directories, Oh64NumberOfRvaAndSizes(optionalHeader),
                         kOptionalHeader64Size);
}

int32_t SectionHeaderOffset(FileWrapObject* object, int32_t handle, int32_t index) {
  const uint32_t offset = static_cast<uint32_t>(SectionTableOffset(object, handle)) +
                          kSectionHeaderSize * static_cast<uint32_t>(index);
  return SeekTo(object, handle, AsOffset(offset)) ? AsOffset(offset) : -1;
}

int32_t ReadSectionHeaderByIndex(FileWrapObject* object, int32_t handle, int32_t index,
                                 uint8_t sectionHeader[kSectionHeaderSize]) {
  if (sectionHeader == nullptr) return 0;
  const int32_t offset = SectionHeaderOffset(object, handle, index);
  if (offset == -1) return 0;
  object->Read(handle, sectionHeader, kSectionHeaderSize);
  object->Seek(handle, offset, kSeekStart);
  return 1;
}

int32_t FindSectionHeaderOffset(FileWrapObject* object, int32_t handle, const char* name) {
  if (name == nullptr) return -1;
  const uint32_t count = static_cast<uint32_t>(SectionCount(object, handle));
  const uint32_t table = static_cast<uint32_t>(SectionTableOffset(object, handle));
  if (!SeekTo(object, handle, AsOffset(table))) return -1;
  uint8_t header[kSectionHeaderSize];
  uint8_t headerName[kSectionNameBufferSize];
  for (uint32_t i = 0; i < count; ++i) {
    std::memset(header, 0, sizeof header);
    const int32_t got = object->Read(handle, header, kSectionHeaderSize);
    // The file has ended: a header that is not there must not match as an
    // all-zero name. A header cut short still counts, its missing bytes as 0.
    if (got <= 0) break;
    ShNameBuffer(header, headerName);
    // The header's own start: the position minus 40 after a whole read.
    if (NameEquals(headerName, name)) return AsOffset(table + kSectionHeaderSize * i);
    if (got != static_cast<int32_t>(kSectionHeaderSize)) break;
  }
  return -1;
}

int32_t FindSectionHeaderByName(FileWrapObject* object, int32_t handle, const char* name,
                                uint8_t sectionHeader[kSectionHeaderSize]) {
  if (sectionHeader == nullptr) return 0;
  const int32_t offset = FindSectionHeaderOffset(object, handle, name);
  if (offset == -1) return 0;
  const int32_t position = object->Tell(handle);
  if (SeekTo(object, handle, offset)) object->Read(handle, sectionHeader, kSectionHeaderSize);
  object->Seek(handle, position, kSeekStart);
  return 1;
}

int32_t FindLastRawSection(FileWrapObject* object, int32_t handle,
                           uint8_t sectionHeader[kSectionHeaderSize]) {
  if (sectionHeader == nullptr) return 0;
  const uint32_t count = static_cast<uint32_t>(SectionCount(object, handle));
  if (count == 0) return 0;
  const uint32_t table = static_cast<uint32_t>(SectionTableOffset(object, handle));
  for (uint32_t i = count; i-- > 0;) {
    // Zeroed for every header, so a short read never leaves bytes of the
    // header read before it.
    std::memset(sectionHeader, 0, kSectionHeaderSize);
    if (!ReadHeaderByIndexFrom(object, handle, table, i, sectionHeader)) return 0;
    if (ShSizeOfRawData(sectionHeader) != 0) return 1;
  }
  return 0;
}

int32_t RvaToOffset(FileWrapObject* object, int32_t handle, uint32_t rva) {
  uint8_t optional[kOptionalHeader32Size] = {};
  ReadOptionalHeader32(object, handle, optional);
  uint32_t fileAlignment = OhFileAlignment(optional);
  if (fileAlignment > 512) fileAlignment = 512;
  const bool unrounded = OhSubsystem(optional) == 1;

  uint8_t header[kSectionHeaderSize];
  switch (LookupSectionByRva(object, handle, rva, true, header)) {
    case RvaLookup::kFound: {
      const uint32_t pointer = ShPointerToRawData(header);
      const uint32_t rawStart = unrounded ? pointer : (pointer & (0u - fileAlignment));
      return AsOffset(rva - ShVirtualAddress(header) + rawStart);
    }
    case RvaLookup::kLastUnreadable:
    case RvaLookup::kBelowLowest:
      // Inside the headers, whose file offsets equal their RVAs.
      return AsOffset(rva);
    case RvaLookup::kNone:
      break;
  }
  return -1;
}

int32_t EntryPointOffset(FileWrapObject* object, int32_t handle) {
  return RvaToOffset(object, handle, EntryPointRva(object, handle));
}

int32_t FindEntrySection(FileWrapObject* object, int32_t handle,
                         uint8_t name[kSectionNameBufferSize],
                         uint8_t sectionHeader[kSectionHeaderSize]) {
  if (name == nullptr || sectionHeader == nullptr) return 0;
  const uint32_t entry = EntryPointRva(object, handle);
  uint8_t header[kSectionHeaderSize];
  if (LookupSectionByRva(object, handle, entry, false, header) != RvaLookup::kFound) return 0;
  ShNameBuffer(header, name);
  std::memcpy(sectionHeader, header, kSectionHeaderSize);
  return 1;
}

int32_t FindSectionByFileOffset(FileWrapObject* object, int32_t handle,
                                uint8_t name[kSectionNameBufferSize], int32_t offset,
                                int32_t* index, uint8_t sectionHeader[kSectionHeaderSize]) {
  if (name == nullptr || index == nullptr || sectionHeader == nullptr) return 0;
  // A negative offset is "none" and lies in no section's raw data.
  if (offset < 0) return 0;
  const uint32_t at = static_cast<uint32_t>(offset);
  const uint32_t count = static_cast<uint32_t>(SectionCount(object, handle));
  const uint32_t table = static_cast<uint32_t>(SectionTableOffset(object, handle));
  uint8_t header[kSectionHeaderSize];
  uint32_t found = count;

  // The range test subtracts before it compares, so a raw range that runs
  // past 0xFFFFFFFF still holds the offsets below that.
  for (uint32_t i = count; i-- > 0;) {
    if (!ReadHeaderAt(object, handle, table, i, header)) break;
    const uint32_t pointer = ShPointerToRawData(header);
    if (pointer <= at && at - pointer < ShSizeOfRawData(header)) {
      found = i;
      break;
    }
  }
  if (found == count && count > 0) {
    if (!ReadHeaderAt(object, handle, table, count - 1, header)) return 0;
    const uint32_t pointer = ShPointerToRawData(header);
    if (pointer <= at && at - pointer <= ShSizeOfRawData(header)) found = count - 1;
  }
  if (found == count) return 0;
  *index = static_cast<int32_t>(found);
  ShNameBuffer(header, name);
  std::memcpy(sectionHeader, header, kSectionHeaderSize);
  return 1;
}
