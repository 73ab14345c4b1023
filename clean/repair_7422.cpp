// The in-place repair of a file infected by the infector of detection 7422.
//
// The infector moved the first 257 to 512 bytes of its host's entry point
// into an encrypted body appended to the last section, and left, in the last
// 4096 bytes of the file, the position of the moved bytes within that
// section. The repair learns the count from the infector's own restore
// routine, writes the bytes back, and then removes the body and fixes the
// headers. Nothing is written before the moved bytes are known to be at hand,
// so a repair that fails early leaves the file as it was.
#include "clean/repair_7422.h"

#include <cstring>

#include "analysis/infector_analysis.h"
#include "clean/pe_checksum.h"
#include "clean/repair_steps.h"
#include "clean/restore_emulator.h"
#include "frame/disasm.h"
#include "frame/le.h"
#include "peio/header_readers.h"
#include "peio/read_at.h"
#include "pemodel/block_cache.h"
#include "pemodel/pe_model.h"

namespace {

constexpr int32_t kCacheBlockSize = 4096;
constexpr uint32_t kCacheBuckets = 10;
constexpr int32_t kImageWidthPe32 = 1;
constexpr uint32_t kRestoreRecordCapacity = 256;
constexpr uint32_t kRestoreRecordsMin = 17;  // more than 16 records
constexpr uint32_t kEncryptedWords = 1023;   // the last doubleword of the window stays as read
constexpr uint32_t kStoredPositionLow = 4;   // lowest window position scanned for it
constexpr uint32_t kZeroBlock = 512;

// The analysis part of AnalyseRepairTarget, on an image that the caller owns.
int32_t AnalyseImage(PeImage* image, RepairTarget* target) {
  if (!ImageOptionalHeaderView(image, &target->view)) return 0;
  const int32_t entry = ImageEntryPointOffset(image);
  if (entry < 1 || entry >= target->fileSize) return 0;
  target->entryOffset = entry;
  if (!ImageSectionHeaderByRole(image, LastRawSection, &target->lastRaw)) return 0;
  return AnalyseInfectorEntry(image, &target->blockOffset, &target->key, &target->bodyRva,
                              &target->dataRva, &target->dataVa, &target->bias);
}

// Reads exactly `count` bytes at a file offset or an RVA into a window of
// kRepairWindowSize bytes, zero-filled first.
bool ReadWindow(FileWrapObject* object, int32_t handle, int32_t fileSize, int32_t position,
                uint32_t count, uint8_t* window, int32_t positionIsOffset) {
  int32_t got = 0;
  return ReadAt(object, handle, fileSize, position, static_cast<int32_t>(count),
                static_cast<int32_t>(kRepairWindowSize), window, &got, positionIsOffset) &&
         got == static_cast<int32_t>(count);
}

// The doubleword before the last non-zero byte of the file's last window,
// positions 4095 down to 4; 0 when there is none.
uint32_t StoredPosition(const uint8_t* window) {
  for (uint32_t p = kRepairWindowSize - 1; p >= kStoredPositionLow; --p) {
    if (window[p] != 0) return LoadU32(window + p - 4);
  }
  return 0;
}

bool SeekLands(FileWrapObject* object, int32_t handle, int32_t offset) {
  return offset >= 0 && object->Seek(handle, offset, kSeekStart) == offset;
}

// The body runs to the end of the file: the section whose raw data holds its
// start ends there, and the file is cut.
void CutBody(FileWrapObject* object, int32_t handle, int32_t start) {
  uint8_t name[pe::kSectionNameBufferSize];
  uint8_t header[pe::kSectionHeaderSize];
  int32_t index = -1;
  if (FindSectionByFileOffset(object, handle, name, start, &index, header)) {
    const uint32_t pointer = LoadU32(header + pe::kShPointerToRawData);
    if (pointer < static_cast<uint32_t>(start))
      StoreU32(header + pe::kShSizeOfRawData, static_cast<uint32_t>(start) - pointer);
    const int32_t table = SectionTableOffset(object, handle);
    const int32_t at = static_cast<int32_t>(static_cast<uint32_t>(table) +
                                            pe::kSectionHeaderSize * static_cast<uint32_t>(index));
    // The header goes back only where it was read from: a seek that misses
    // would put it over other bytes.
    if (SeekLands(object, handle, at))
      object->Write(handle, header, static_cast<int32_t>(pe::kSectionHeaderSize));
  }
  object->Truncate(handle, start);
}

void ZeroBody(FileWrapObject* object, int32_t handle, const InfectorBody& body) {
  if (!SeekLands(object, handle, body.start)) return;
  static constexpr uint8_t kZeros[kZeroBlock] = {};
  for (uint32_t i = 0; i < body.length / kZeroBlock; ++i)
    object->Write(handle, kZeros, static_cast<int32_t>(kZeroBlock));
  object->Write(handle, kZeros, static_cast<int32_t>(body.length % kZeroBlock));
}

// VirtualSize rounded up to a multiple of the alignment, modulo 2^32.
uint32_t RoundUp(uint32_t size, uint32_t alignment) {
  const uint64_t units = (static_cast<uint64_t>(size) + alignment - 1) / alignment;
  return static_cast<uint32_t>(units * alignment);
}

}  // namespace

int32_t AnalyseRepairTarget(FileWrapObject* object, int32_t handle, RepairTarget* target) {
  *target = RepairTarget{};
  target->fileSize = object->Length(handle);
  if (target->fileSize < 1) return 0;
  BlockCache cache;
  if (!InitBlockCache(&cache, object, handle, target->fileSize, kCacheBlockSize, kCacheBuckets))
    return 0;
  PeImage image;
  if (!InitPeImage(&image, object, handle, target->fileSize, &cache, kImageWidthPe32)) {
    ReleaseBlockCache(&cache);
    return 0;
  }
  const int32_t found = AnalyseImage(&image, target);
  ReleasePeImage(&image);
  ReleaseBlockCache(&cache);
  return found;
}

int32_t RecoverMovedCount(FileWrapObject* object, int32_t handle, const RepairTarget& target,
                          uint32_t* movedCount) {
  const uint32_t imageSize = target.view.SizeOfImage;
  const uint32_t imageBase = target.view.ImageBase;
  const uint32_t t = target.blockOffset & 3;
  // 32-bit arithmetic throughout: the values are the infector's and wrap.
  const uint32_t blockRva = target.bodyRva + target.blockOffset - t;
  if (target.bodyRva == 0 || target.bodyRva >= imageSize) return 0;
  if (target.dataRva == 0 || target.dataRva >= imageSize) return 0;
  if (target.dataVa == 0 || target.dataVa >= imageBase + imageSize) return 0;
  if (target.blockOffset == 0 || target.bodyRva + target.blockOffset == t) return 0;
  if (blockRva >= imageSize) return 0;

  uint8_t window[kRepairWindowSize];
  if (!ReadWindow(object, handle, target.fileSize, static_cast<int32_t>(blockRva),
                  kRepairWindowSize, window, 0))
    return 0;
  for (uint32_t i = 0; i < kEncryptedWords; ++i)
    StoreU32(window + 4 * i, LoadU32(window + 4 * i) ^ target.key);

  InstructionRecord records[kRestoreRecordCapacity];
  std::memset(records, 0, sizeof records);
  const uint32_t codeLength = kRepairWindowSize - t;
  const uint32_t count = DisasmDecode(window + t, codeLength, records, kRestoreRecordCapacity);
  if (count < kRestoreRecordsMin) return 0;
  uint32_t moved = 0;
  if (!EmulateRestoreRoutine(handle, object, static_cast<uint32_t>(target.fileSize), records,
                             count, window + t, codeLength, target.dataRva, target.dataVa,
                             target.bias, target.key, &moved))
    return 0;
  *movedCount = moved;
  return 1;
}

int32_t RestoreMovedBytes(FileWrapObject* object, int32_t handle, const RepairTarget& target,
                          uint32_t movedCount, InfectorBody* body) {
  const int32_t size = target.fileSize;
  // The emulator accepts 256; the repair needs more than 256.
  if (movedCount < kMovedCountMin || movedCount > kMovedCountMax) return 0;
  // The moved bytes go back over the entry code, which lies inside the file.
  if (target.entryOffset < 1 ||
      static_cast<int64_t>(target.entryOffset) + movedCount > static_cast<int64_t>(size))
    return 0;
  if (size <= static_cast<int32_t>(kRepairWindowSize)) return 0;
  uint8_t window[kRepairWindowSize];
  if (!ReadWindow(object, handle, size, size - static_cast<int32_t>(kRepairWindowSize),
                  kRepairWindowSize, window, 1))
    return 0;
  const uint32_t stored = StoredPosition(window);
  if (stored == 0) return 0;

  const uint32_t pointer = target.lastRaw.PointerToRawData;
  const uint64_t rawEnd = static_cast<uint64_t>(pointer) + target.lastRaw.SizeOfRawData;
  if (stored >= target.lastRaw.VirtualSize) return 0;
  const uint32_t start = pointer + stored;
  if (static_cast<int32_t>(start) <= 0 || start < pointer || start > rawEnd) return 0;

  if (!ReadWindow(object, handle, size, static_cast<int32_t>(start), movedCount, window, 1))
    return 0;
  if (object->Seek(handle, target.entryOffset, kSeekStart) != target.entryOffset) return 0;
  if (object->Write(handle, window, static_cast<int32_t>(movedCount)) !=
      static_cast<int32_t>(movedCount))
    return 0;

  // The entry point is whole again; what is left is how much body to remove.
  const uint32_t toEnd = static_cast<uint32_t>(size) - start;
  uint32_t length = toEnd;
  if (toEnd < kBodyToEndMin || toEnd > kBodyMax) {
    const uint64_t inSection = rawEnd - start;
    if (inSection < kBodyInSectionMin || inSection > kBodyMax) return 0;
    length = static_cast<uint32_t>(inSection);
  }
  body->start = static_cast<int32_t>(start);
  body->length = length;
  return 1;
}

void RemoveInfectorBody(FileWrapObject* object, int32_t handle, const InfectorBody& body) {
  const int64_t length = object->Length(handle);
  if (length - body.start < static_cast<int64_t>(body.length) + kBodyTailSlack)
    CutBody(object, handle, body.start);
  else
    ZeroBody(object, handle, body);
}

int32_t FixSizeOfImage(FileWrapObject* object, int32_t handle) {
  // The header is read and written back whole at e_lfanew + 24: a header that
  // the file no longer holds entirely (it may just have been cut) is left
  // alone rather than written past the end.
  const int32_t at = static_cast<int32_t>(static_cast<uint32_t>(PeHeaderOffset(object, handle)) +
                                          pe::kOptionalHeaderFromPe);
  uint8_t optional[pe::kOptionalHeader32Size] = {};
  if (!SeekLands(object, handle, at) ||
      object->Read(handle, optional, static_cast<int32_t>(pe::kOptionalHeader32Size)) !=
          static_cast<int32_t>(pe::kOptionalHeader32Size))
    return 0;
  const uint32_t alignment = LoadU32(optional + pe::kOhSectionAlignment);
  if (alignment == 0) return 0;
  const int32_t count = SectionCount(object, handle);
  const int32_t table = SectionTableOffset(object, handle);
  if (!SeekLands(object, handle, table)) return 0;
  uint32_t sum = 0;
  uint32_t lastEnd = 0;
  for (int32_t i = 0; i < count; ++i) {
    uint8_t header[pe::kSectionHeaderSize] = {};
    if (object->Read(handle, header, static_cast<int32_t>(pe::kSectionHeaderSize)) !=
        static_cast<int32_t>(pe::kSectionHeaderSize))
      return 0;
    sum += RoundUp(LoadU32(header + pe::kShVirtualSize), alignment);
    lastEnd = LoadU32(header + pe::kShVirtualAddress) + LoadU32(header + pe::kShSizeOfRawData);
  }
  sum += alignment;  // the headers
  if (sum < lastEnd) return 0;
  StoreU32(optional + pe::kOhSizeOfImage, sum);
  if (!SeekLands(object, handle, at)) return 0;
  return object->Write(handle, optional, static_cast<int32_t>(pe::kOptionalHeader32Size)) ==
                 static_cast<int32_t>(pe::kOptionalHeader32Size)
             ? 1
             : 0;
}

int32_t RepairFromMovedCount(FileWrapObject* object, int32_t handle, const RepairTarget& target,
                             uint32_t movedCount) {
  InfectorBody body;
  if (!RestoreMovedBytes(object, handle, target, movedCount, &body)) return 0;
  // From here on the repair counts as done: what follows tidies up and is
  // not examined.
  RemoveInfectorBody(object, handle, body);
  FixSizeOfImage(object, handle);
  WritePeChecksum(object, handle);
  return 1;
}

int32_t RepairInfector7422(int32_t handle, FileWrapObject* object) {
  if (!object) return 0;
  RepairTarget target;
  if (!AnalyseRepairTarget(object, handle, &target)) return 0;
  uint32_t moved = 0;
  if (!RecoverMovedCount(object, handle, target, &moved)) return 0;
  return RepairFromMovedCount(object, handle, target, moved);
}
