/*
 * Runs one catalogue entry against one file and supplies the seek, read, search and section steps
 * that its probe is built from. RunEntry evaluates the header profile from memory, then calls the
 * entry's own probe or PlainScan, and fills the result only when the answer is exactly 1. The
 * reading steps build on each other: ExactProbe on ReadWindow, ReadWindow on SeekTo, so each of
 * these reads sets its own file position. Most steps report a refusal to the observer themselves,
 * which lets callers simply return.
 */
#include "detectors/probes.h"

#include <cstring>

#include "frame/le.h"
#include "frame/platform.h"
#include "peio/header_readers.h"

using observe::Bytes;
using observe::Hex;
using observe::Number;
using observe::Signed;

// The header's overload decides. A field such as 0x80000000 arrives here as a negative x and fails
// the sign test before the unsigned comparison.
bool InsideOpen(const DetectorInput& in, int32_t x) {
  if (InsideOpen(x, in.size)) return true;
  Note<ProbeStep::kOutsideOpen>(in.observer, false, Signed(x), Hex(in.size));
  return false;
}

bool InsideFrom0(const DetectorInput& in, int32_t x) {
  if (InsideFrom0(x, in.size)) return true;
  Note<ProbeStep::kOutsideFrom0>(in.observer, false, Signed(x), Hex(in.size));
  return false;
}

bool SeekTo(const DetectorInput& in, int32_t x) {
  // The sign test must come first so that the seek is skipped for a negative x; both kinds of
  // failure give the same note.
  if (x >= 0 && in.object->Seek(in.handle, x, kSeekStart) == x) return true;
  Note<ProbeStep::kSeek>(in.observer, false, Signed(x));
  return false;
}

int32_t ReadWindow(const DetectorInput& in, int32_t x, uint8_t* buffer, int32_t n) {
  // A negative n has to be refused before memset, where the cast to size_t would turn -1 into a
  // huge length.
  if (n < 0 || !SeekTo(in, x)) return -1;
  // Callers pass uninitialised arrays, so clearing first leaves zeros, not stale bytes, behind a
  // short read.
  std::memset(buffer, 0, static_cast<size_t>(n));
  int32_t got = in.object->Read(in.handle, buffer, n);
  // A failed read becomes 0 because -1 is reserved for a seek that did not land. The upper clamp
  // lets callers use the count as a bound on buffer.
  return got < 0 ? 0 : (got > n ? n : got);
}

bool ExactProbe(const DetectorInput& in, int32_t x, uint8_t* buffer, int32_t n) {
  const int32_t got = ReadWindow(in, x, buffer, n);
  if (got == n) return true;
  // A seek that did not land has been told.
  if (got >= 0) Note<ProbeStep::kExactRead>(in.observer, false, Number(got), Number(n), Hex(x));
  return false;
}

bool NullsoftHeaderAt(const DetectorInput& in, int32_t x) {
  uint8_t probe[kLengthProbe];
  // Twelve bytes decide, yet 256 must be readable, so a header closer than that to the end of the
  // file is declined.
  if (!ExactProbe(in, x, probe, sizeof probe)) return false;
  if (LoadU32(probe) == 0xDEADBEEFu && LoadU32(probe + 4) == 0x6C6C754Eu &&
      LoadU32(probe + 8) == 0x74666F73u)
    return true;
  // 0xDEADBEEF, "Null", "soft": the signature's first twelve bytes.
  Note<ProbeStep::kBytes>(in.observer, false, Hex(x), Bytes(probe, 12), Bytes(kNullsoftSignature, 12));
  return false;
}

// buffer must hold n bytes. *found is written only on success: a match at p = 0x20 in a window
// read at x = 0x1000 gives 0x1020.
bool WindowSearch(const DetectorInput& in, int32_t x, uint8_t* buffer, int32_t n,
                  const uint8_t* pattern, int32_t m, int32_t* found) {
  if (!ExactProbe(in, x, buffer, n)) return false;
  int32_t p = FindBytes(buffer, n, pattern, m);
  if (p < 0) {
    Note<ProbeStep::kPatternAbsent>(in.observer, false, Bytes(pattern, static_cast<uint32_t>(m)),
                                    Number(n), Hex(x));
    return false;
  }
  *found = Add(x, static_cast<uint32_t>(p));
  return true;
}

bool LeadingBytesAt(const DetectorInput& in, int32_t x, int32_t n, const uint8_t* bytes,
                    uint32_t length) {
  uint8_t probe[32];
  // An n above 32 is refused, without a note, before it could overrun probe. Keep length at or
  // below n, since the compared view covers just those n bytes.
  if (n > static_cast<int32_t>(sizeof probe) || !ExactProbe(in, x, probe, n)) return false;
  if (ByteView(probe, static_cast<uint32_t>(n)).Equals(0, bytes, length)) return true;
  Note<ProbeStep::kBytes>(in.observer, false, Hex(x), Bytes(probe, length), Bytes(bytes, length));
  return false;
}

// The caller owns the returned buffer and must test it for null.
uint8_t* ProbeBuffer(const DetectorInput& in, uint32_t size) {
  auto* buffer = static_cast<uint8_t*>(PlatAlloc(size));
  if (!buffer) Note<ProbeStep::kAllocation>(in.observer, false, Number(size));
  return buffer;
}

bool WindowScan(const DetectorInput& in, int32_t x, int32_t maxWindows, int32_t limit,
                int32_t* found) {
  constexpr int32_t kWindow = 16384;
  // 16384 - 16 = 16368. From x = 0 the windows start at 0, 16368 and 32736, so 16 bytes starting
  // at 16375 are cut off by the first window but lie whole at index 7 of the second.
  constexpr uint32_t kStep = 0x3FF0;  // consecutive windows overlap by 16 bytes
  const int32_t start = x;
  uint8_t window[kWindow];
  int32_t w = 0;
  while (w < maxWindows) {
    // Checked before each window, also after x has advanced; an x that wrapped past 0x7FFFFFFF is
    // negative and stops here. limit bounds where a window starts, not where it ends.
    if (x < 0 || x >= limit) {
      Note<ProbeStep::kWindowStart>(in.observer, false, Number(static_cast<uint32_t>(w) + 1),
                                    Signed(x), Signed(limit));
      return false;
    }
    int32_t got = ReadWindow(in, x, window, kWindow);
    if (got < 0) return false;
    ++w;
    // The search covers only the bytes read, and it runs before the short-window test so that the
    // last, partial window is searched too.
    int32_t p = FindBytes(window, got, autoit::kScriptGuid, sizeof autoit::kScriptGuid);
    if (p >= 0) {
      *found = Add(x, static_cast<uint32_t>(p));
      return true;
    }
    // Fewer bytes than asked means the end of the file or a failed read, so another window has
    // nothing to offer.
    if (got < kWindow) break;
    x = Add(x, kStep);
  }
  Note<ProbeStep::kWindowsExhausted>(in.observer, false, Number(static_cast<uint32_t>(w)),
                                     Signed(start));
  return false;
}

int32_t DoublewordScan(const uint8_t* buffer, int32_t r) {
  // The last possible position r - 4 is not tested.
  for (int32_t i = 0; i < r - 4; ++i)
    if (LoadU32(buffer + i) == kAutoItLeadingDword) return i;
  return -1;
}

// The result is an index into buffer, not a file offset; x serves only the note, and the caller
// has to add it.
int32_t DoublewordScan(const DetectorInput& in, int32_t x, const uint8_t* buffer, int32_t r) {
  const int32_t i = DoublewordScan(buffer, r);
  if (i < 0) Note<ProbeStep::kDoubleword>(in.observer, false, Number(static_cast<uint32_t>(r)), Hex(x));
  return i;
}

bool SectionByIndex(const DetectorInput& in, int32_t index, uint8_t* header) {
  std::memset(header, 0, pe::kSectionHeaderSize);
  // Only an answer of 1 counts as success. header must have room for pe::kSectionHeaderSize bytes.
  if (ReadSectionHeaderByIndex(in.object, in.handle, index, header) == 1) return true;
  Note<ProbeStep::kSectionIndex>(in.observer, false, Signed(index));
  return false;
}

bool SectionByName(const DetectorInput& in, const char* name, uint8_t* header) {
  std::memset(header, 0, pe::kSectionHeaderSize);
  if (FindSectionHeaderByName(in.object, in.handle, name, header) == 1) return true;
  Note<ProbeStep::kSectionName>(in.observer, false, observe::Text(name));
  return false;
}

// Sends no note and passes the answer on as it is, so range checks are up to the caller.
int32_t RvaToFileOffset(const DetectorInput& in, uint32_t rva) {
  return RvaToOffset(in.object, in.handle, rva);
}

int32_t RunScanner(Scanner scanner, const DetectorInput& in, int32_t start, int32_t* found) {
  switch (scanner) {
    case Scanner::kAutoItMarker:
      return FindAutoItMarker(in.handle, in.size, start, found, in.object);
    case Scanner::kAutoItScriptHeader:
      return FindAutoItScriptHeader(in.handle, in.size, start, found, in.object);
    case Scanner::kEa06Pattern:
      return FindEa06Pattern(in.handle, in.size, start, found, in.object);
    case Scanner::kEa06Tag:
      return FindEa06Tag(in.handle, in.size, start, found, in.object);
    case Scanner::kNone:
      // Leaves *found untouched and answers 0, so an entry with neither probe nor scanner
      // declines.
      break;
  }
  return 0;
}

namespace {

// A phase of one detector call, for the observer; the walk tells of the
// detectors it passes over (dispatch.cpp).
[[gnu::cold, gnu::noinline]] void TellDetector(const DetectorInput& in, uint32_t number,
                                               uint32_t phase, int32_t answer = 0,
                                               const DetectionResult* result = nullptr) {
  // Callers have already tested in.observer for null; the detector callback itself is optional.
  if (!in.observer->detector) return;
  // Lives on this stack frame, so the pointer is valid only during the callback.
  ObservedDetector seen{number, phase, 0, 0, answer, {}};
  if (result) seen.result = *result;
  in.observer->detector(in.observer->context, &seen);
}

int32_t PlainScan(const ScanFrom& scan, const DetectorInput& in, int32_t* found) {
  int32_t start = 0;
  switch (scan.start) {
    case Start::kFixed:
      start = Offset(scan.offset);
      break;
    case Start::kEntrySectionRaw:
      start = Offset(pe::ShPointerToRawData(in.entrySection));
      break;
    case Start::kLastRawSectionRaw:
      start = Offset(pe::ShPointerToRawData(in.lastRawSection));
      break;
    case Start::kFirstSectionRaw: {
      uint8_t first[pe::kSectionHeaderSize];
      // The one start that reads the file; the other two section starts use headers already in the
      // snapshot.
      if (!SectionByIndex(in, 0, first)) return 0;
      start = Offset(pe::ShPointerToRawData(first));
      break;
    }
  }
  return RunScanner(scan.scanner, in, start, found);
}

}  // namespace

int32_t RunEntry(const EntryDescription& entry, const DetectorInput& in, DetectionResult* result) {
  if (in.observer) TellDetector(in, entry.number, VORIDEV1_DETECTOR_BEGINS);
  // The profile costs nothing but the snapshot already in memory.
  if (!Meets(entry.profile, in)) {
    if (in.observer) TellDetector(in, entry.number, VORIDEV1_DETECTOR_ENDS);
    return 0;
  }
  if (in.observer) TellDetector(in, entry.number, VORIDEV1_DETECTOR_PROBES);
  int32_t offset = 0;
  int32_t found = entry.probe ? entry.probe(in, &offset) : PlainScan(entry.scan, in, &offset);
  // On a miss *result stays as the caller left it. Each exit also sends the ENDS phase, so every
  // BEGINS told to an observer is paired.
  if (found != 1) {
    if (in.observer) TellDetector(in, entry.number, VORIDEV1_DETECTOR_ENDS);
    return 0;
  }
  // The id and length are fixed by the entry; only the offset comes from the probe.
  result->id = entry.id;
  result->offset = static_cast<uint32_t>(offset);
  result->length = entry.length;
  if (in.observer) TellDetector(in, entry.number, VORIDEV1_DETECTOR_ENDS, 1, result);
  return 1;
}

int32_t ScriptHeaderFromRcdata(const DetectorInput& in, uint32_t minimumSize, int32_t* offset) {
  constexpr int32_t kRcdata = 10;
  const uint32_t resourceRva = pe::DdVirtualAddress(in.directories, pe::kDirResource);
  const uint32_t resourceSize = pe::DdSize(in.directories, pe::kDirResource);
  ResourceDataEntry rcdata{};
  int32_t count = 0;
  int32_t start = 0;
  // Room for one entry is offered, so at most one RCDATA item is considered.
  if (CollectResourceData(in.handle, resourceRva, in.size, kRcdata, &rcdata, 1, &count,
                          in.object)) {
    // Data that is too small ends the probe; the end of the resource area is tried only when no
    // entry was collected.
    if (rcdata.Size < minimumSize) {
      Note<ProbeStep::kResourceTooSmall>(in.observer, false, Number(kRcdata), Hex(rcdata.Size),
                                     Hex(minimumSize));
      return 0;
    }
    // OffsetToData is an RVA despite its name, so it needs translating before it can serve as a
    // file offset.
    start = RvaToFileOffset(in, rcdata.OffsetToData);
  } else {
    // No RCDATA: from the end of the resource area.
    start = RvaToFileOffset(in, resourceRva + resourceSize);
  }
  return FindAutoItScriptHeader(in.handle, in.size, start, offset, in.object);
}
