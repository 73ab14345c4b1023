#include "detectors/probes.h"

#include <cstring>

#include "frame/le.h"
#include "peio/header_readers.h"

bool SeekTo(const DetectorInput& in, int32_t x) {
  return x >= 0 && in.object->Seek(in.handle, x, kSeekStart) == x;
}

int32_t ReadWindow(const DetectorInput& in, int32_t x, uint8_t* buffer, int32_t n) {
  if (n < 0 || !SeekTo(in, x)) return -1;
  std::memset(buffer, 0, static_cast<size_t>(n));
  int32_t got = in.object->Read(in.handle, buffer, n);
  return got < 0 ? 0 : (got > n ? n : got);
}

bool ExactProbe(const DetectorInput& in, int32_t x, uint8_t* buffer, int32_t n) {
  return ReadWindow(in, x, buffer, n) == n;
}

bool NullsoftHeaderAt(const DetectorInput& in, int32_t x) {
  uint8_t probe[kLengthProbe];
  if (!ExactProbe(in, x, probe, sizeof probe)) return false;
  return LoadU32(probe) == 0xDEADBEEFu && LoadU32(probe + 4) == 0x6C6C754Eu &&
         LoadU32(probe + 8) == 0x74666F73u;
}

bool WindowSearch(const DetectorInput& in, int32_t x, uint8_t* buffer, int32_t n,
                  const uint8_t* pattern, int32_t m, int32_t* found) {
  if (!ExactProbe(in, x, buffer, n)) return false;
  int32_t p = FindBytes(buffer, n, pattern, m);
  if (p < 0) return false;
  *found = Add(x, static_cast<uint32_t>(p));
  return true;
}

bool WindowScan(const DetectorInput& in, int32_t x, int32_t maxWindows, int32_t limit,
                int32_t* found) {
  constexpr int32_t kWindow = 16384;
  constexpr uint32_t kStep = 0x3FF0;  // consecutive windows overlap by 16 bytes
  uint8_t window[kWindow];
  for (int32_t w = 0; w < maxWindows; ++w) {
    if (x < 0 || x >= limit) return false;
    int32_t got = ReadWindow(in, x, window, kWindow);
    if (got < 0) return false;
    int32_t p = FindBytes(window, got, autoit::kScriptGuid, sizeof autoit::kScriptGuid);
    if (p >= 0) {
      *found = Add(x, static_cast<uint32_t>(p));
      return true;
    }
    if (got < kWindow) return false;
    x = Add(x, kStep);
  }
  return false;
}

int32_t DoublewordScan(const uint8_t* buffer, int32_t r) {
  // The last possible position r - 4 is not tested.
  for (int32_t i = 0; i < r - 4; ++i)
    if (LoadU32(buffer + i) == kAutoItLeadingDword) return i;
  return -1;
}

bool SectionByIndex(const DetectorInput& in, int32_t index, uint8_t* header) {
  std::memset(header, 0, pe::kSectionHeaderSize);
  return ReadSectionHeaderByIndex(in.object, in.handle, index, header) == 1;
}

bool SectionByName(const DetectorInput& in, const char* name, uint8_t* header) {
  std::memset(header, 0, pe::kSectionHeaderSize);
  return FindSectionHeaderByName(in.object, in.handle, name, header) == 1;
}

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
      break;
  }
  return 0;
}

namespace {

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
      if (!SectionByIndex(in, 0, first)) return 0;
      start = Offset(pe::ShPointerToRawData(first));
      break;
    }
  }
  return RunScanner(scan.scanner, in, start, found);
}

}  // namespace

int32_t RunEntry(const EntryDescription& entry, const DetectorInput& in, DetectionResult* result) {
  // The profile costs nothing but the snapshot already in memory.
  if (!Meets(entry.profile, in)) return 0;
  int32_t offset = 0;
  int32_t found = entry.probe ? entry.probe(in, &offset) : PlainScan(entry.scan, in, &offset);
  if (found != 1) return 0;
  result->id = entry.id;
  result->offset = static_cast<uint32_t>(offset);
  result->length = entry.length;
  return 1;
}

int32_t ScriptHeaderFromRcdata(const DetectorInput& in, uint32_t minimumSize, int32_t* offset) {
  constexpr int32_t kRcdata = 10;
  const uint32_t resourceRva = pe::DdVirtualAddress(in.directories, pe::kDirResource);
  const uint32_t resourceSize = pe::DdSize(in.directories, pe::kDirResource);
  ResourceDataEntry rcdata{};
  int32_t count = 0;
  int32_t start = 0;
  if (CollectResourceData(in.handle, resourceRva, in.size, kRcdata, &rcdata, 1, &count,
                          in.object)) {
    if (rcdata.Size < minimumSize) return 0;
    start = RvaToFileOffset(in, rcdata.OffsetToData);
  } else {
    // No RCDATA: from the end of the resource area.
    start = RvaToFileOffset(in, resourceRva + resourceSize);
  }
  return FindAutoItScriptHeader(in.handle, in.size, start, offset, in.object);
}
