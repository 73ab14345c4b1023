/*
 * Builds PE files around an XOR loop from a fixture description. BuildXorLoopFile fills the
 * section's raw data with a filler byte, then lays entropy windows, instruction runs, calls and
 * the decoder over it in that order, so a later piece overwrites an earlier one where they
 * overlap. Assembled pieces come from a cache shared by the whole process. The finished data goes
 * to a PeBuilder, which RelaidFirstSection also uses for bytes taken from an existing file.
 */
#include "tests/records/xor_loop_fixture.h"

#include <algorithm>
#include <map>
#include <stdexcept>

#include "tests/support/nasm.h"

namespace vxtest {

namespace {

// nasm runs once per distinct piece.
const Bytes& AssembleCached(const std::string& source, const AsmDefines& defines) {
  // Entries are never erased and map nodes do not move, so the returned references stay valid
  // while other pieces are added.
  static std::map<std::pair<std::string, AsmDefines>, Bytes> cache;
  auto key = std::make_pair(source, defines);
  auto it = cache.find(key);
  if (it == cache.end())
    it = cache.emplace(key, Assemble(SourcePath("tests/records/x86/" + source), defines)).first;
  return it->second;
}

void Place(Bytes& data, uint32_t offset, const Bytes& bytes) {
  // Testing the offset first keeps the subtraction from wrapping, and no sum of offset and size is
  // formed that could overflow.
  if (offset > data.size() || bytes.size() > data.size() - offset)
    throw std::out_of_range("fixture piece beyond the section's raw data");
  std::copy(bytes.begin(), bytes.end(), data.begin() + offset);
}

}  // namespace

// Each case's counts must add up to 1,280, for example 16 * 75 + 80 or 95 + 15 * 79; otherwise the
// size check below throws.
Bytes WindowBytes(WindowFill fill) {
  std::vector<std::pair<uint8_t, uint32_t>> counts;  // value, times
  switch (fill) {
    case WindowFill::kSixteenValues:
      for (uint32_t v = 0; v < 16; ++v) counts.push_back({static_cast<uint8_t>(0x40 + v), 80});
      break;
    case WindowFill::kJustAbove4:
      for (uint32_t v = 0; v < 16; ++v) counts.push_back({static_cast<uint8_t>(0x40 + v), 75});
      counts.push_back({0x50, 80});
      break;
    case WindowFill::kJustBelow4:
      counts.push_back({0x40, 95});
      for (uint32_t v = 1; v < 16; ++v) counts.push_back({static_cast<uint8_t>(0x40 + v), 79});
      break;
    case WindowFill::kAllValues:
      for (uint32_t v = 0; v < 256; ++v) counts.push_back({static_cast<uint8_t>(v), 5});
      break;
  }
  Bytes bytes;
  for (auto [value, times] : counts) bytes.insert(bytes.end(), times, value);
  if (bytes.size() != kXorWindow) throw std::logic_error("window of the wrong size");
  // A fixed permutation (7 is prime to 1,280), so that the window is no
  // sorted run; entropy does not see the order.
  Bytes shuffled(bytes.size());
  // For i = 183 the index is 1,281 % 1,280 = 1, so the second byte comes from the third run of 80.
  for (size_t i = 0; i < bytes.size(); ++i) shuffled[(i * 7) % bytes.size()] = bytes[i];
  return shuffled;
}

Bytes AssembleDecoder(const DecoderDef& d) {
  AsmDefines defines = {{"HEAD", std::to_string(d.head)},
                        {"TAIL", std::to_string(d.tail)},
                        {"ORDER", d.compareFirst ? "1" : "0"},
                        {"FORM", d.compareEbx ? "1" : "0"},
                        {"REG", d.reg}};
  if (!d.second.empty()) defines.push_back({"SECOND", d.second});
  return AssembleCached("xor_loop.asm", defines);
}

Bytes BuildXorLoopFile(const XorLoopFixture& f) {
  // int3 filler: no pair 66 0F, no call, entropy 0.
  Bytes data(static_cast<size_t>(f.blocks) * kXorBlock, 0xCC);
  for (const EntropyWindow& w : f.windows)
    Place(data, w.block * kXorBlock + (w.late ? kXorLateWindow : 0), WindowBytes(w.fill));
  for (auto [offset, count] : f.pairRuns)
    Place(data, offset, AssembleCached("sse_run.asm", {{"COUNT", std::to_string(count)}}));
  for (auto [at, low] : f.otherCalls)
    Place(data, at, AssembleCached("call_site.asm", {{"LOW", std::to_string(low)}}));
  if (f.callAt)
    Place(data, *f.callAt, AssembleCached("call_site.asm", {{"LOW", std::to_string(f.callLow)}}));
  if (f.decoder) {
    // An explicit decoderAt wins over the call's target, so a call can reach a run of pairs while
    // the loop lies elsewhere.
    const uint32_t at = f.decoderAt ? *f.decoderAt
                        : f.callAt  ? CallTarget(*f.callAt, f.callLow)
                                    : throw std::logic_error("decoder without a place");
    Place(data, at, AssembleDecoder(*f.decoder));
  }

  PeBuilder b;
  b.opt.fileAlignment = f.fileAlignment;
  b.opt.sectionAlignment = 0x1000;
  SectionDef& text = b.Section(0);
  text.characteristics = kScnText | kScnWrite;
  text.data = std::move(data);
  text.pointerToRawData = f.rawStart;
  // Fixed, whatever rawStart is: with rawStart 0x400 the raw data begins at a file offset below
  // the section's range.
  text.virtualAddress = 0x1000;
  if (f.virtualSize) text.virtualSize = *f.virtualSize;
  b.finalSize = f.fileSize;
  return b.Build();
}

Bytes RelaidFirstSection(const Bytes& file, uint32_t pointerToRawData) {
  if (pointerToRawData >= file.size()) return {};
  const size_t length = std::min<size_t>(file.size() - pointerToRawData, 6 * kXorBlock);
  if (length < kXorBlock) return {};
  const auto start = file.begin() + pointerToRawData;
  PeBuilder b;
  b.opt.fileAlignment = 0x1000;
  // A partial last block is kept: 100,000 remaining bytes are copied whole, as one block and
  // 34,464 bytes.
  b.Section(0).data.assign(start, start + static_cast<std::ptrdiff_t>(length));
  b.Section(0).characteristics = kScnText;
  b.Section(0).pointerToRawData = 0x1000;
  return b.Build();
}

// Sits on the limit twice, with a first window of exactly 4.0 bits and DecoderDef's default 224
// pairs, so a change one step down in either flips the verdict.
XorLoopFixture PositiveXorLoopFixture() {
  XorLoopFixture f;
  f.windows = {{0, false, WindowFill::kSixteenValues}};
  f.callAt = 0x2000;
  f.callLow = 0x40;
  return f;
}

}  // namespace vxtest
