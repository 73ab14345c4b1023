// The steps of the 7422 repair, each a function of its own so that a test
// can drive the steps after the analysis with values it chose. The repair
// itself (RepairInfector7422) runs them in order.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"
#include "pemodel/pe_image.h"

// What the analysis of the infected file found: the file as it was when the
// repair began, and the six values taken from the infector's start-up code.
struct RepairTarget {
  int32_t fileSize = 0;        // length at the start of the repair
  int32_t entryOffset = 0;     // file offset of the entry point, 1 <= e < fileSize
  PeOptionalHeader32 view{};   // the optional header in the PE32 layout
  PeSectionHeader lastRaw{};   // header of the last section with raw data
  uint32_t blockOffset = 0;
  uint32_t key = 0;
  uint32_t bodyRva = 0;
  uint32_t dataRva = 0;
  uint32_t dataVa = 0;
  uint32_t bias = 0;
};

// The appended body: where it starts in the file and how much of it goes.
struct InfectorBody {
  int32_t start = 0;    // L
  uint32_t length = 0;  // R
};

// The limits the repair puts on the counts it learns.
inline constexpr uint32_t kMovedCountMin = 257;
inline constexpr uint32_t kMovedCountMax = 512;
inline constexpr uint32_t kBodyToEndMin = 0x85001;  // body that runs to the end of the file
inline constexpr uint32_t kBodyInSectionMin = 0x30001;
inline constexpr uint32_t kBodyMax = 0xA0000;
inline constexpr uint32_t kRepairWindowSize = 4096;
// A body that ends fewer than this many bytes before the end of the file is cut off.
inline constexpr int64_t kBodyTailSlack = 200;

// Length, optional header view, entry offset and last raw section through a
// block cache (4096, 10) and an image of width 1 built for this call and
// released before it returns, then the analysis of the entry code. 1 or 0.
[[nodiscard]] int32_t AnalyseRepairTarget(FileWrapObject* object, int32_t handle,
                                          RepairTarget* target);

// The values checked against the header view, the restore routine read,
// decrypted, decoded and emulated: 1 with the moved-byte count the emulator
// found (which RestoreMovedBytes bounds).
[[nodiscard]] int32_t RecoverMovedCount(FileWrapObject* object, int32_t handle,
                                        const RepairTarget& target, uint32_t* movedCount);

// The moved-byte count bounded to 257 ... 512, the stored position found at
// the end of the file, the moved bytes read there and written back over the
// entry point, and the length of the body chosen. 0 before the write-back leaves the file as it was; 0 after it means
// the write failed or the body length was refused. 1 with the body.
[[nodiscard]] int32_t RestoreMovedBytes(FileWrapObject* object, int32_t handle,
                                        const RepairTarget& target, uint32_t movedCount,
                                        InfectorBody* body);

// RestoreMovedBytes, then the removal of the body, FixSizeOfImage and the
// checksum, whose outcomes do not change the answer: 1 once the bytes are back
// and the body length was accepted.
[[nodiscard]] int32_t RepairFromMovedCount(FileWrapObject* object, int32_t handle,
                                           const RepairTarget& target, uint32_t movedCount);

// Cuts the body off (shrinking the section that holds it) when it runs to
// the end of the file, give or take 200 bytes, else overwrites it with zeros.
void RemoveInfectorBody(FileWrapObject* object, int32_t handle, const InfectorBody& body);

// SizeOfImage = the virtual sizes rounded up to SectionAlignment, plus one
// alignment for the headers. 1 when stored; 0 when it stopped early and left
// the field as it was.
int32_t FixSizeOfImage(FileWrapObject* object, int32_t handle);
