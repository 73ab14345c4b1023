#include "records/decoded_block.h"

#include <algorithm>
#include <iterator>

#include "frame/le.h"
#include "frame/observer.h"
#include "peio/read_at.h"
#include "records/byte_pattern.h"

// The stages of the test, as an explanation reads them.
enum class DecodeStage : uint8_t { kSize, kUnread, kNoPositionCall, kNoLoop, kLoop, kCount };
template <>
struct observe::StageRules<DecodeStage> {
  static constexpr const char* kRule = "decoded block";
  static constexpr observe::StageRow<DecodeStage> kRows[] = {
      {DecodeStage::kSize, "size", "a block of {size} bytes leaves no room in the 4096-byte buffer"},
      {DecodeStage::kUnread, "block", "the {size} bytes of the block at {rva} cannot be read"},
      {DecodeStage::kNoPositionCall, "position call",
       "the block at {rva} decoded with key {key} starts with {bytes}: no call $+5; pop ebx in "
       "its first 20 bytes"},
      {DecodeStage::kNoLoop, "decoder loop",
       "the block at {rva} decoded with key {key} holds none of the {loops} decoder loops"},
      {DecodeStage::kLoop, "decoder loop",
       "the block at {rva} decoded with key {key} holds decoder loop {loop} at {at}"},
  };
};

using observe::Hex;
using observe::Number;

namespace {

constexpr uint32_t kBlockBuffer = 4096;
// call $+5; pop ebx: where the decoder learns its own address.
constexpr BytePattern kPositionCall = Pattern("E8 00 00 00 00 5B");
constexpr uint32_t kPositionCallLastStart = 14;
// Fingerprints are looked for at positions p with p + 32 below the size.
constexpr uint32_t kFingerprintTail = 32;

// The decoder loops: mov esi, ecx; and esi, 3; jnz ..; mov ebx, edi;
// add dx, bx; imul edx, edx, ..; ror edx, ..; mov edi, edx; xor [eax], dl;
// inc eax; ... loop.
constexpr BytePattern kDecoderLoops[] = {
    Pattern("89 CE 83 E6 03 75 10 89 FB 66 01 DA 6B D2 03 66 F7 D2 C1 CA 02 89 D7 30 10 40 C1 CA"),
    Pattern("89 CE 83 E6 03 75 0D 89 FB 66 01 DA 6B D2 03 C1 CA 03 89 D7 30 10 40 C1"),
    Pattern("89 CE 83 E6 ?? ?? 75 ?? 89 FB 66 01 DA 6B D2 ?? ?? C1 CA ?? 89 D7 30 10 40 ?? C1 CA ??"
            " E2"),
    Pattern("89 CE 83 E6 ?? ?? 75 ?? 89 FB 66 01 DA 6B D2 ?? C1 CA ?? 89 D7 30 10 40 ?? C1 CA ?? E2"),
    Pattern("89 CE 90 83 E6 ?? 75 0D 89 FB 66 01 DA 6B D2 ?? C1 CA ?? 89 D7 30 10 40 C1 CA ?? E2 E3"),
};

consteval bool FitTheTail() {
  for (const BytePattern& p : kDecoderLoops) {
    if (p.length > kFingerprintTail) return false;
  }
  return true;
}
static_assert(FitTheTail());

}  // namespace

int32_t DecodedBlockTest(FileWrapObject* object, int32_t handle, int32_t fileSize,
                         const DecodeRequest* request) {
  // The size is compared without adding to it, so that no size wraps into
  // the buffer.
  const VerdictObserver* observer = CurrentObserver();
  if (!request) return 0;
  if (request->size >= kBlockBuffer - 4) {
    Note<DecodeStage::kSize>(observer, false, Number(request->size));
    return 0;
  }
  const uint32_t size = request->size;
  uint8_t block[kBlockBuffer];
  int32_t got = 0;
  if (!ReadAt(object, handle, fileSize, static_cast<int32_t>(request->rva),
              static_cast<int32_t>(size), kBlockBuffer, block, &got, 0) ||
      static_cast<uint32_t>(got) != size) {
    Note<DecodeStage::kUnread>(observer, false, Number(size), Hex(request->rva));
    return 0;
  }
  // Products and sums wrap modulo 2^32. The doubleword that ends the block is
  // left as it is; a block shorter than a doubleword and four is left whole.
  const uint32_t key = request->firstFactor * request->secondFactor * request->thirdFactor;
  for (uint32_t at = 0; at + 4 < size; at += 4) StoreU32(block + at, LoadU32(block + at) + key);

  const ByteView decoded(block, size);
  bool located = false;
  for (uint32_t at = 0; at <= kPositionCallLastStart && !located; ++at) {
    located = MatchesAt(decoded, at, kPositionCall);
  }
  if (!located) {
    Note<DecodeStage::kNoPositionCall>(observer, false, Hex(request->rva), Hex(key),
                                       observe::Bytes(block, std::min<uint32_t>(size, 20)));
    return 0;
  }
  for (uint32_t at = 0; at + kFingerprintTail < size; ++at) {
    for (const BytePattern& loop : kDecoderLoops) {
      if (!MatchesAt(decoded, at, loop)) continue;
      Note<DecodeStage::kLoop>(observer, true, Hex(request->rva), Hex(key),
                               Number(static_cast<uint32_t>(&loop - kDecoderLoops) + 1),
                               Hex(request->rva + at));
      return 1;
    }
  }
  Note<DecodeStage::kNoLoop>(observer, false, Hex(request->rva), Hex(key),
                             Number(std::size(kDecoderLoops)));
  return 0;
}
