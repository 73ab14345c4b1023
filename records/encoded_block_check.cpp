// Record 7378: follows the start-up code to the main routine, the main
// routine's first call to the code that sets up two constants and an encoded
// block, and accepts the file when the block, decoded with the constants'
// product, holds a known decoder loop.
#include <cstring>

#include "frame/disasm.h"
#include "frame/le.h"
#include "frame/observer.h"
#include "peio/read_at.h"
#include "pemodel/pe_headers.h"
#include "records/checks.h"
#include "records/decoded_block.h"
#include "records/main_routine.h"

// The stages of the check behind the main routine, as an explanation reads
// them (the main routine's own are in main_routine.cpp, the decoded block's
// in decoded_block.cpp).
enum class BlockStage : uint8_t {
  kMainAtZero,
  kWindowUnread,
  kFewRecords,
  kFirstCall,
  kNoHeader,
  kSetup,
  kNoSecondFactor,
  kBlockUnread,
  kNoPushedBlock,
  kCount
};
template <>
struct observe::StageRules<BlockStage> {
  static constexpr const char* kRule = "encoded block";
  static constexpr observe::StageRow<BlockStage> kRows[] = {
      {BlockStage::kMainAtZero, "main routine", "the main routine's RVA is 0"},
      {BlockStage::kWindowUnread, "code window", "the 2048 bytes at {rva} cannot be read"},
      {BlockStage::kFewRecords, "code window",
       "the 2048 bytes at {rva} decode into {records} instructions, wants at least 80"},
      {BlockStage::kFirstCall, "first call", "the main routine's first call leads to {rva}"},
      {BlockStage::kNoHeader, "image base", "the optional header cannot be read"},
      {BlockStage::kSetup, "block setup",
       "the routine at {rva} sets up {found} pieces (block RVA {block}, first factor {factor}), "
       "wants more than 2 with both"},
      {BlockStage::kNoSecondFactor, "second factor",
       "no add reg, imm32 above 0xFFFFFF in the routine at {rva}"},
      {BlockStage::kBlockUnread, "block", "the 2048 bytes of the block at {rva} cannot be read"},
      {BlockStage::kNoPushedBlock, "block",
       "the block at {rva} starts with 0, and the routine at {alt} pushes no block address "
       "before its ret"},
  };
};

using observe::Hex;
using observe::Number;

namespace {

constexpr uint32_t kWindowSize = 2048;
constexpr uint32_t kRecordCapacity = 512;
// A window that decodes into fewer records is not code worth following.
constexpr uint32_t kMinimumRecords = 80;
// Scans over a window's records stop this many records before the count.
constexpr uint32_t kScanTail = 5;
constexpr uint8_t kNearCallOpcode = 0xE8;
constexpr uint8_t kRetOpcode = 0xC3;

struct FileAccess {
  FileWrapObject* object;
  int32_t handle;
  int32_t size;
  const VerdictObserver* observer;
};

// 2048 bytes of code at an RVA and their records. The records are
// zero-filled before every decoding so that nothing of an earlier window
// shows through.
struct CodeWindow {
  uint32_t rva = 0;
  uint8_t bytes[kWindowSize];
  InstructionRecord records[kRecordCapacity];
  uint32_t count = 0;

  [[nodiscard]] bool Load(const FileAccess& file, uint32_t at) {
    rva = at;
    count = 0;
    int32_t got = 0;
    if (!ReadAt(file.object, file.handle, file.size, static_cast<int32_t>(at), kWindowSize,
                kWindowSize, bytes, &got, 0) ||
        static_cast<uint32_t>(got) != kWindowSize) {
      Note<BlockStage::kWindowUnread>(file.observer, false, Hex(at));
      return false;
    }
    std::memset(records, 0, sizeof records);
    count = DisasmDecode(bytes, kWindowSize, records, kRecordCapacity);
    if (count >= kMinimumRecords) return true;
    Note<BlockStage::kFewRecords>(file.observer, false, Hex(at), Number(count));
    return false;
  }
  // Records 0 up to, not including, this index are scanned.
  uint32_t ScanEnd() const { return count - kScanTail; }
  // The target of a call or jump at record k: RVAs wrap modulo 2^32.
  uint32_t Target(uint32_t k) const {
    const InstructionRecord& r = records[k];
    return rva + OperandValue(r, 0) + r.offset + r.length;
  }
};

bool IsNearCall(const InstructionRecord& r) {
  return r.mnemonic == kUdCall && r.opcode == kNearCallOpcode;
}

// B < value < 2 x B, unsigned, the doubling wrapping modulo 2^32.
bool InImage(uint32_t value, uint32_t imageBase) {
  return imageBase < value && value < 2 * imageBase;
}

// The routine that the main routine calls first; the window is reloaded at
// the new address (or at the same one when the main routine calls nothing).
bool FollowFirstCall(const FileAccess& file, CodeWindow& window) {
  uint32_t next = window.rva;
  for (uint32_t k = 1; k <= window.ScanEnd(); ++k) {
    if (IsNearCall(window.records[k])) {
      next = window.Target(k);
      break;
    }
  }
  Note<BlockStage::kFirstCall>(file.observer, next != 0, Hex(next));
  if (next == 0) return false;
  return window.Load(file, next);
}

struct BlockSetup {
  uint32_t found = 0;
  uint32_t firstFactor = 0;
  uint32_t blockRva = 0;
  uint32_t altRva = 0;
  uint32_t next = 0;  // the routine that is called once the first constant is set
};

// mov [abs], VA of the block (and a call behind it that leads to the block's
// other address), mov reg, constant, and a call after the constant.
BlockSetup ScanBlockSetup(const CodeWindow& w, uint32_t imageBase) {
  BlockSetup s;
  s.next = w.rva;
  for (uint32_t k = 0; k < w.ScanEnd(); ++k) {
    const InstructionRecord& r = w.records[k];
    const InstructionRecord& after = w.records[k + 1];
    const uint32_t value2 = OperandValue(r, 1);
    if (r.mnemonic == kUdMov && r.length == 10 && OperandType(r, 0) == kUdOpMemory &&
        OperandType(r, 1) == kUdOpImmediate && InImage(value2, imageBase)) {
      ++s.found;
      s.blockRva = value2 - imageBase;
      if (after.mnemonic == kUdCall && after.length == 5) {
        s.altRva = w.rva + OperandValue(after, 0) + after.offset + 5;
      }
    } else if (r.mnemonic == kUdMov && OperandType(r, 1) == kUdOpImmediate && value2 > 0xFFFF &&
               value2 < 0xFFFFFF) {
      ++s.found;
      s.firstFactor = value2;
    } else if (s.firstFactor != 0 && IsNearCall(after)) {
      ++s.found;
      s.next = w.Target(k + 1);
      break;
    }
  }
  return s;
}

// add reg, constant above 0xFFFFFF.
bool FindSecondFactor(const CodeWindow& w, uint32_t* factor) {
  for (uint32_t k = 0; k < w.ScanEnd(); ++k) {
    const InstructionRecord& r = w.records[k];
    if (r.mnemonic == kUdAdd && OperandType(r, 0) == kUdOpRegister &&
        OperandType(r, 1) == kUdOpImmediate && OperandValue(r, 1) > 0xFFFFFF) {
      *factor = OperandValue(r, 1);
      return true;
    }
  }
  return false;
}

// The block's address pushed before the first ret of the routine at AltRva.
bool FindPushedBlock(const CodeWindow& w, uint32_t imageBase, uint32_t* blockRva) {
  for (uint32_t k = 0; k < w.ScanEnd(); ++k) {
    const InstructionRecord& r = w.records[k];
    if (r.opcode == kRetOpcode) return false;
    if (r.mnemonic == kUdPush && OperandType(r, 0) == kUdOpImmediate &&
        InImage(OperandValue(r, 0), imageBase)) {
      *blockRva = OperandValue(r, 0) - imageBase;
      return true;
    }
  }
  return false;
}

int32_t RunEncodedBlockCheck(const FileAccess& file, PeImage* image, CodeWindow& window) {
  uint32_t main = 0;
  int32_t mainOffset = -1;
  if (!FindMainRoutine(image, file.object, file.handle, file.size, &main, &mainOffset) ||
      main == 0) {
    return 0;
  }
  if (!window.Load(file, main) || !FollowFirstCall(file, window)) return 0;
  PeOptionalHeader32 header;
  if (!ImageOptionalHeader32(image, &header)) {
    Note<BlockStage::kNoHeader>(file.observer, false);
    return 0;
  }
  const uint32_t imageBase = header.ImageBase;

  const BlockSetup setup = ScanBlockSetup(window, imageBase);
  if (setup.found <= 2 || setup.firstFactor == 0 || setup.blockRva == 0) {
    Note<BlockStage::kSetup>(file.observer, false, Hex(window.rva), Number(setup.found),
                             Hex(setup.blockRva), Hex(setup.firstFactor));
    return 0;
  }
  uint32_t secondFactor = 0;
  if (!window.Load(file, setup.next)) return 0;
  if (!FindSecondFactor(window, &secondFactor)) {
    Note<BlockStage::kNoSecondFactor>(file.observer, false, Hex(setup.next));
    return 0;
  }

  // The block itself; a first doubleword of 0 means that its address is the
  // one the routine at AltRva pushes. The whole window is read so that the
  // read stays within the buffer that receives it.
  uint32_t blockRva = setup.blockRva;
  int32_t got = 0;
  if (!ReadAt(file.object, file.handle, file.size, static_cast<int32_t>(blockRva), kWindowSize,
              kWindowSize, window.bytes, &got, 0) ||
      static_cast<uint32_t>(got) != kWindowSize) {
    Note<BlockStage::kBlockUnread>(file.observer, false, Hex(blockRva));
    return 0;
  }
  if (LoadU32(window.bytes) == 0) {
    if (!window.Load(file, setup.altRva)) return 0;
    if (!FindPushedBlock(window, imageBase, &blockRva)) {
      Note<BlockStage::kNoPushedBlock>(file.observer, false, Hex(blockRva), Hex(setup.altRva));
      return 0;
    }
  }
  const DecodeRequest request{blockRva, kWindowSize, setup.firstFactor, secondFactor, 1};
  return DecodedBlockTest(file.object, file.handle, file.size, &request);
}

}  // namespace

int32_t EncodedBlockCheck(RECORD_CHECK_PARAMETERS) {
  if (!image || !object) return 0;
  // About 50 KB of windows and records: the caller's frame holds them, as
  // every fixed-size buffer of the module.
  CodeWindow window;
  return RunEncodedBlockCheck({object, handle, FileSizeForReads(fileSize), CurrentObserver()},
                              image, window);
}
