// PE32 files for the XOR-loop check (record 6978), described block by block
// from the first section's raw data. The code pieces are the nasm sources in
// tests/records/x86/, assembled at build time of the file: the decoding
// routine (xor_loop.asm), the near call 0x14xx (call_site.asm) and runs of
// SSE2 instructions (sse_run.asm). The entropy windows are data.
//
// The default layout gives FileAlignment = SectionAlignment = 0x1000 and one
// section whose raw data starts at its VirtualAddress, so that the file
// offsets the check passes to its section-range test fall into the section.
// Offsets in a fixture are counted from that start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/pe_builder.h"

namespace vxtest {

inline constexpr uint32_t kXorBlock = 65536;
inline constexpr uint32_t kXorLateWindow = kXorBlock - 1536;  // 64,000
inline constexpr uint32_t kXorWindow = 1280;

// What a 1,280-byte entropy window holds.
enum class WindowFill {
  kSixteenValues,  // 16 values 80 times each: exactly 4.0 bits
  kJustAbove4,     // 16 values 75 times and a seventeenth 80 times: a little above 4.0
  kJustBelow4,     // 16 values, one of them 95 times, the others 79: a little below 4.0
  kAllValues,      // 256 values 5 times each: 8.0 bits
};
// The window's bytes, in a fixed shuffled order.
Bytes WindowBytes(WindowFill fill);

struct EntropyWindow {
  uint32_t block = 0;
  bool late = false;  // at 64,000 in the block instead of its start
  WindowFill fill = WindowFill::kSixteenValues;
};

// xor_loop.asm's parameters.
struct DecoderDef {
  uint32_t head = 224;  // pairs 66 0F before the loop
  uint32_t tail = 0;    // pairs behind it
  bool compareFirst = false;
  bool compareEbx = false;
  std::string reg = "eax";
  std::string second;  // a second register XORed in the loop; empty: none
};

struct XorLoopFixture {
  uint32_t blocks = 1;                 // 64 KiB blocks of raw data in the section
  uint32_t rawStart = 0x1000;          // PointerToRawData (and VirtualAddress) of section 0
  uint32_t fileAlignment = 0x1000;     // below 0x1000 raw data lands below the section
  std::optional<uint32_t> virtualSize; // default: the raw data
  std::optional<uint32_t> fileSize;    // truncate (or extend) the file
  std::vector<EntropyWindow> windows;
  // Runs of SSE2 instructions: (offset, count).
  std::vector<std::pair<uint32_t, uint32_t>> pairRuns;
  // The call at this offset with this displacement low byte; the decoder is
  // placed at its target unless decoderAt says otherwise.
  std::optional<uint32_t> callAt;
  uint8_t callLow = 0;
  // Further calls: (offset, displacement low byte).
  std::vector<std::pair<uint32_t, uint8_t>> otherCalls;
  std::optional<DecoderDef> decoder = DecoderDef{};
  std::optional<uint32_t> decoderAt;
};

// Where the call reaches, counted from the raw start.
inline uint32_t CallTarget(uint32_t callAt, uint8_t low) { return callAt + 5 + 0x1400 + low; }
// The file offset of a fixture offset.
inline uint32_t FileOffsetOf(const XorLoopFixture& f, uint32_t offset) { return f.rawStart + offset; }

// The decoder's bytes.
Bytes AssembleDecoder(const DecoderDef& decoder);
// The whole file.
Bytes BuildXorLoopFile(const XorLoopFixture& fixture);

// Real code in the check's layout: the raw data of a file's first section
// from `pointerToRawData`, up to six blocks, as the one section of a file
// whose raw offsets equal its RVAs. Empty when less than a block is there.
Bytes RelaidFirstSection(const Bytes& file, uint32_t pointerToRawData);

// A file the check confirms: one block, packed by its first window, the call
// at 0x2000 and the decoder with 224 pairs at its target (0x3445).
XorLoopFixture PositiveXorLoopFixture();

}  // namespace vxtest
