// The real-type dispatch: one header snapshot per file, then the detector
// table in order until a detector accepts.
#include "detectors/dispatch.h"

#include <cstring>
#include <initializer_list>

#include "detectors/structural_detector.h"
#include "frame/observer.h"
#include "peio/header_readers.h"

// The two ways the snapshot ends the call before any detector runs, as the
// observer hears them.
enum class SnapshotStage : uint8_t { kEntryOffset, kLastRawSection, kCount };
template <>
struct observe::StageRules<SnapshotStage> {
  static constexpr const char* kRule = "dispatch";
  static constexpr observe::StageRow<SnapshotStage> kRows[] = {
      {SnapshotStage::kEntryOffset, "entry point",
       "the entry point maps to no file offset ({offset}): no detector runs"},
      {SnapshotStage::kLastRawSection, "last raw section",
       "no section has raw data: no detector runs"},
  };
};

namespace {

// The PE32 optional header rewritten field by field into the PE32+ layout.
// The four stack and heap sizes widen to 64 bits; the 64-bit ImageBase word
// takes ImageBase low and BaseOfData high.
void WidenOptionalHeader(const uint8_t pe32[pe::kOptionalHeader32Size],
                         uint8_t out[pe::kOptionalHeader64Size]) {
  using namespace pe;
  std::memcpy(out + kOhMagic, pe32 + kOhMagic, 2);
  out[kOhMajorLinkerVersion] = pe32[kOhMajorLinkerVersion];
  out[kOhMinorLinkerVersion] = pe32[kOhMinorLinkerVersion];
  for (uint32_t field : {kOhSizeOfCode, kOhSizeOfInitializedData, kOhSizeOfUninitializedData,
                         kOhAddressOfEntryPoint, kOhBaseOfCode, kOhSectionAlignment,
                         kOhFileAlignment})
    StoreU32(out + field, LoadU32(pe32 + field));
  for (uint32_t field : {kOhMajorOperatingSystemVersion, kOhMinorOperatingSystemVersion,
                         kOhMajorImageVersion, kOhMinorImageVersion, kOhMajorSubsystemVersion,
                         kOhMinorSubsystemVersion})
    StoreU16(out + field, LoadU16(pe32 + field));
  for (uint32_t field : {kOhWin32VersionValue, kOhSizeOfImage, kOhSizeOfHeaders, kOhCheckSum})
    StoreU32(out + field, LoadU32(pe32 + field));
  StoreU16(out + kOhSubsystem, LoadU16(pe32 + kOhSubsystem));
  StoreU16(out + kOhDllCharacteristics, LoadU16(pe32 + kOhDllCharacteristics));
  StoreU64(out + kOh64SizeOfStackReserve, LoadU32(pe32 + kOh32SizeOfStackReserve));
  StoreU64(out + kOh64SizeOfStackCommit, LoadU32(pe32 + kOh32SizeOfStackCommit));
  StoreU64(out + kOh64SizeOfHeapReserve, LoadU32(pe32 + kOh32SizeOfHeapReserve));
  StoreU64(out + kOh64SizeOfHeapCommit, LoadU32(pe32 + kOh32SizeOfHeapCommit));
  StoreU32(out + kOh64LoaderFlags, LoadU32(pe32 + kOh32LoaderFlags));
  StoreU32(out + kOh64NumberOfRvaAndSizes, LoadU32(pe32 + kOh32NumberOfRvaAndSizes));
  StoreU64(out + kOh64ImageBase, static_cast<uint64_t>(LoadU32(pe32 + kOh32ImageBase)) |
                                     (static_cast<uint64_t>(LoadU32(pe32 + kOh32BaseOfData)) << 32));
}

}  // namespace

int32_t TakeHeaderSnapshot(FileWrapObject* object, int32_t handle, HeaderSnapshot* snap) {
  std::memset(snap, 0, sizeof *snap);

  uint8_t pe32[pe::kOptionalHeader32Size] = {};
  ReadOptionalHeader32(object, handle, pe32);
  if (pe::OhMagic(pe32) == pe::kMagicPe32Plus) {
    snap->kind = kKindPe32Plus;
    ReadOptionalHeader64(object, handle, snap->optionalHeader);
    // A directory reader that fails leaves what it read; nothing else follows.
    (void)ReadDataDirectories64(object, handle, snap->directories, snap->optionalHeader);
  } else {
    snap->kind = kKindPe32;
    (void)ReadDataDirectories32(object, handle, snap->directories, pe32);
    WidenOptionalHeader(pe32, snap->optionalHeader);
  }

  ReadFileHeader(object, handle, snap->fileHeader);

  uint8_t name[pe::kSectionNameBufferSize] = {};
  uint8_t entrySection[pe::kSectionHeaderSize] = {};
  if (FindEntrySection(object, handle, name, entrySection) == 1)
    std::memcpy(snap->entrySection, entrySection, sizeof entrySection);

  int32_t entryOffset = EntryPointOffset(object, handle);
  if (entryOffset < 0) {
    Note<SnapshotStage::kEntryOffset>(CurrentObserver(), false, observe::Signed(entryOffset));
    return 0;
  }
  // A short read is not an error: the rest of the entry bytes stay zero. A
  // seek that does not land leaves them all zero rather than bytes from
  // wherever the file position was.
  if (object->Seek(handle, entryOffset, kSeekStart) == entryOffset)
    (void)object->Read(handle, snap->entryBytes, static_cast<int32_t>(kSnapshotEntryBytes));

  if (FindLastRawSection(object, handle, snap->lastRawSection) != 1) {
    Note<SnapshotStage::kLastRawSection>(CurrentObserver(), false);
    return 0;
  }
  return 1;
}

int32_t WalkDetectorTable(const DetectorEntry* table, uint32_t count, const HeaderSnapshot& snap,
                           FileWrapObject* object, int32_t handle, uint32_t fileSize,
                           DetectionResult* result) {
  const VerdictObserver* observer = CurrentObserver();
  for (uint32_t i = 0; i < count; ++i) {
    if ((table[i].mask & snap.kind) != snap.kind) {
      if (observer && observer->detector) {
        const ObservedDetector seen{i + 1, VORIDEV1_DETECTOR_NOT_FOR_KIND, table[i].mask,
                                    snap.kind, 0, {}};
        observer->detector(observer->context, &seen);
      }
      continue;
    }
    int32_t verdict = table[i].detector(object, handle, fileSize, snap.directories,
                                        snap.fileHeader, snap.optionalHeader, snap.entrySection,
                                        snap.lastRawSection, snap.entryBytes, result);
    if (verdict == 1) return 1;
  }
  return 0;
}

int32_t DetectRealType(FileWrapObject* object, int32_t handle, uint32_t fileSize,
                       DetectionResult* result) {
  if (!object || !result) return 0;
  HeaderSnapshot snap;
  if (TakeHeaderSnapshot(object, handle, &snap) != 1) return 0;
  return WalkDetectorTable(DetectorTable, kDetectorCount, snap, object, handle, fileSize, result);
}
