// The shape shared by the dispatch and the 50 structural detectors: the
// header snapshot taken once per file, the detector signature and the table
// entry that binds a detector to the file kinds it runs for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "detectors/detection_result.h"
#include "frame/file_wrap.h"
#include "peio/pe_layout.h"

// File kinds as the applicability masks test them.
inline constexpr uint32_t kKindPe32 = 1;
inline constexpr uint32_t kKindPe32Plus = 2;

inline constexpr uint32_t kSnapshotEntryBytes = 1024;

// Everything a detector gets about the file's headers, read once by the
// dispatch. The optional header is kept in the PE32+ layout for both kinds;
// for a PE32 file the 64-bit ImageBase word holds ImageBase in its low half
// and BaseOfData in its high half.
struct HeaderSnapshot {
  uint32_t kind;
  uint8_t directories[pe::kDataDirectoriesSize];
  uint8_t fileHeader[pe::kFileHeaderSize];
  uint8_t optionalHeader[pe::kOptionalHeader64Size];
  uint8_t entrySection[pe::kSectionHeaderSize];
  uint8_t lastRawSection[pe::kSectionHeaderSize];
  uint8_t entryBytes[kSnapshotEntryBytes];
};

// Offsets of the two halves of the snapshot's ImageBase word.
inline constexpr uint32_t kSnapImageBase = pe::kOh64ImageBase;
inline constexpr uint32_t kSnapBaseOfData = pe::kOh64ImageBase + 4;

// A structural detector: 1 when it recognised the file and filled result,
// anything else declines. The snapshot parts are read-only; the detector may
// move the file position freely.
typedef int32_t (*StructuralDetector)(FileWrapObject* object, int32_t handle, uint32_t fileSize,
                                      const uint8_t* directories, const uint8_t* fileHeader,
                                      const uint8_t* optionalHeader, const uint8_t* entrySection,
                                      const uint8_t* lastRawSection, const uint8_t* entryBytes,
                                      DetectionResult* result);

struct DetectorEntry {
  StructuralDetector detector;
  uint32_t mask;  // kinds the detector runs for
};

inline constexpr uint32_t kDetectorCount = VORIDEV1_DETECTOR_COUNT;
extern const DetectorEntry DetectorTable[kDetectorCount];

// Walks the table over a snapshot: the first detector whose mask covers the
// kind and that returns exactly 1 ends the walk with 1; else 0.
int32_t WalkDetectorTable(const DetectorEntry* table, uint32_t count, const HeaderSnapshot& snap,
                           FileWrapObject* object, int32_t handle, uint32_t fileSize,
                           DetectionResult* result);

// Takes the snapshot of the file. 1 when the detectors are to run; 0 for the
// two early exits (the entry point maps to no file offset, or no section has
// raw data).
int32_t TakeHeaderSnapshot(FileWrapObject* object, int32_t handle, HeaderSnapshot* snap);
