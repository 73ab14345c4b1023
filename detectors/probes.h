// The probe procedures that the catalogue entries name, and the common shape
// of an entry: header profile first (in memory), then the probe, then the
// result written on success.
#pragma once

#include <cstdint>

#include "detectors/detector_helpers.h"
#include "detectors/profile.h"
#include "frame/observer.h"

// Detection ids, one per kind of embedded content (include/voridev1.h).
inline constexpr uint32_t kIdNullsoft = VORIDEV1_REALTYPE_NULLSOFT;
inline constexpr uint32_t kIdAutoIt = VORIDEV1_REALTYPE_AUTOIT;
inline constexpr uint32_t kIdCabinet = VORIDEV1_REALTYPE_CABINET;
inline constexpr uint32_t kIdRar = VORIDEV1_REALTYPE_RAR;

inline constexpr uint32_t kLengthProbe = 256;
inline constexpr uint32_t kLengthBlock = 4096;

// Shared byte patterns.
inline constexpr uint8_t kNullsoftSignature[16] = {0xEF, 0xBE, 0xAD, 0xDE, 'N', 'u', 'l', 'l',
                                                   's',  'o',  'f',  't',  'I', 'n', 's', 't'};
inline constexpr uint32_t kAutoItLeadingDword = 0xBE4B48A3u;

// ---- offsets ----
// File offsets are signed 32-bit values computed in 32-bit wrapping
// arithmetic from header fields.
constexpr int32_t Offset(uint32_t value) { return static_cast<int32_t>(value); }
constexpr int32_t Add(int32_t x, uint32_t d) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) + d);
}
constexpr int32_t Sub(int32_t x, uint32_t d) {
  return static_cast<int32_t>(static_cast<uint32_t>(x) - d);
}
// 0 < x < size, and 0 <= x < size.
constexpr bool InsideOpen(int32_t x, uint32_t size) {
  return x > 0 && static_cast<uint32_t>(x) < size;
}
constexpr bool InsideFrom0(int32_t x, uint32_t size) {
  return x >= 0 && static_cast<uint32_t>(x) < size;
}

// ---- the steps of a probe ----
// What a probe can fail at, as the observer hears it: each procedure below
// and each hand-written probe tells the step that declined the file.
enum class ProbeStep : uint8_t {
  kSeek,
  kExactRead,
  kShortRead,
  kBytes,
  kPatternAbsent,
  kWindowStart,
  kWindowsExhausted,
  kBlocksExhausted,
  kDoubleword,
  kOutsideOpen,
  kOutsideFrom0,
  kBelow,
  kOutsideRange,
  kSectionIndex,
  kSectionName,
  kAllocation,
  kResourceCount,
  kResourceTooSmall,
  kResourceTooLarge,
  kNoResourceType,
  kSizeBand,
  kBeyondSize,
  kNoCandidate,
  kNoTableRow,
  kNoTableMarker,
  kCount
};
template <>
struct observe::StageRules<ProbeStep> {
  static constexpr const char* kRule = "probe";
  static constexpr observe::StageRow<ProbeStep> kRows[] = {
      {ProbeStep::kSeek, "seek", "seek to {offset} did not land there"},
      {ProbeStep::kExactRead, "read", "read {got} of the {wanted} bytes at {offset}"},
      {ProbeStep::kShortRead, "read", "read {got} bytes at {offset}, wants at least {wanted}"},
      {ProbeStep::kBytes, "bytes", "bytes at {offset} are {found}, wants {wanted}"},
      {ProbeStep::kPatternAbsent, "search", "{pattern} is not in the {length} bytes at {offset}"},
      {ProbeStep::kWindowStart, "window scan",
       "window {window} would start at {offset}, outside 0 to {limit}"},
      {ProbeStep::kWindowsExhausted, "window scan",
       "no AutoIt GUID in {windows} windows of 16384 bytes from {start}"},
      {ProbeStep::kBlocksExhausted, "block scan",
       "{pattern} is not in {blocks} blocks of {size} bytes from {start}"},
      {ProbeStep::kDoubleword, "doubleword scan",
       "no doubleword 0xBE4B48A3 in the {length} bytes at {offset}"},
      {ProbeStep::kOutsideOpen, "bounds", "offset {offset} is not within 0 < X < file size {size}"},
      {ProbeStep::kOutsideFrom0, "bounds",
       "offset {offset} is not within 0 <= X < file size {size}"},
      {ProbeStep::kBelow, "bounds", "offset {offset} lies below {bound}"},
      {ProbeStep::kOutsideRange, "bounds", "offset {offset} is not within {low} to {high}"},
      {ProbeStep::kSectionIndex, "section header", "section[{index}] cannot be read"},
      {ProbeStep::kSectionName, "section header", "no section is named {name}"},
      {ProbeStep::kAllocation, "buffer", "PlatformLib gives no buffer of {size} bytes"},
      {ProbeStep::kResourceCount, "resources",
       "{count} data entries of resource type {type}, wants {wanted}"},
      {ProbeStep::kResourceTooSmall, "resources",
       "the data of resource type {type} is {size} bytes, wants at least {minimum}"},
      {ProbeStep::kResourceTooLarge, "resources",
       "the data of resource type {type} is {size} bytes, wants at most {maximum}"},
      {ProbeStep::kNoResourceType, "resources",
       "no resource type {first} to {last} has data above {size} bytes"},
      {ProbeStep::kSizeBand, "size band", "file size {size} lies in none of the size bands"},
      {ProbeStep::kBeyondSize, "candidates", "candidate {offset} lies beyond the file size {size}"},
      {ProbeStep::kNoCandidate, "candidates",
       "none of the {count} candidates starts with the doubleword {wanted}"},
      {ProbeStep::kNoTableRow, "probe table",
       "no row fits SizeOfCode {code}, SizeOfInitializedData {init}, Resource.VirtualAddress "
       "{resource}"},
      {ProbeStep::kNoTableMarker, "probe table",
       "{rows} rows fit; no probe at their offsets shows the marker"},
  };
};

// The same bounds, telling the observer the offset that fails them.
[[nodiscard]] bool InsideOpen(const DetectorInput& in, int32_t x);
[[nodiscard]] bool InsideFrom0(const DetectorInput& in, int32_t x);

// ---- procedures ----
// Seek to x from the start; true when the seek landed there. A negative x is
// never sought.
[[nodiscard]] bool SeekTo(const DetectorInput& in, int32_t x);
// Seek to x (must land) and read up to n bytes into buffer, zero-filled
// first; the count read, or -1 when the seek failed.
[[nodiscard]] int32_t ReadWindow(const DetectorInput& in, int32_t x, uint8_t* buffer, int32_t n);
// Exact probe: the read must return exactly n bytes.
[[nodiscard]] bool ExactProbe(const DetectorInput& in, int32_t x, uint8_t* buffer, int32_t n);
// The Nullsoft header test on an exact probe of 256 bytes at x: 0xDEADBEEF,
// "Null", "soft" at buffer offsets 0, 4 and 8.
[[nodiscard]] bool NullsoftHeaderAt(const DetectorInput& in, int32_t x);
// Window search: exactly n bytes at x, FindBytes for the pattern; *found = x + p.
[[nodiscard]] bool WindowSearch(const DetectorInput& in, int32_t x, uint8_t* buffer, int32_t n,
                                const uint8_t* pattern, int32_t m, int32_t* found);
// Window scan for the AutoIt GUID from x: at most maxWindows windows of
// 16,384 bytes overlapping by 16, each starting at 0 <= x < limit.
[[nodiscard]] bool WindowScan(const DetectorInput& in, int32_t x, int32_t maxWindows,
                              int32_t limit, int32_t* found);
// First i with 0 <= i < r - 4 whose doubleword is 0xBE4B48A3, or -1.
[[nodiscard]] int32_t DoublewordScan(const uint8_t* buffer, int32_t r);
// The same over the r bytes read at x, telling the observer of a miss.
[[nodiscard]] int32_t DoublewordScan(const DetectorInput& in, int32_t x, const uint8_t* buffer,
                                     int32_t r);
// The exact probe of n bytes at x (n <= 32) whose first `length` bytes are
// `bytes`; the observer hears of bytes that differ.
[[nodiscard]] bool LeadingBytesAt(const DetectorInput& in, int32_t x, int32_t n,
                                  const uint8_t* bytes, uint32_t length);
// A buffer of `size` bytes from PlatformLib, or null with the observer told.
[[nodiscard]] uint8_t* ProbeBuffer(const DetectorInput& in, uint32_t size);

// section[i] into a zero-filled buffer; false when the reader fails.
[[nodiscard]] bool SectionByIndex(const DetectorInput& in, int32_t index, uint8_t* header);
// The section named N (case ignored); false when there is none.
[[nodiscard]] bool SectionByName(const DetectorInput& in, const char* name, uint8_t* header);
[[nodiscard]] int32_t RvaToFileOffset(const DetectorInput& in, uint32_t rva);

// The start of entries 33, 34 and 48: the first RCDATA entry (its Size at
// least minimumSize, else declined) or, without one, the end of the resource
// area; then FindAutoItScriptHeader from there.
[[nodiscard]] int32_t ScriptHeaderFromRcdata(const DetectorInput& in, uint32_t minimumSize,
                                             int32_t* offset);

// ---- the shape of an entry ----
enum class Scanner : uint8_t { kNone, kAutoItMarker, kAutoItScriptHeader, kEa06Pattern, kEa06Tag };
[[nodiscard]] int32_t RunScanner(Scanner scanner, const DetectorInput& in, int32_t start,
                                 int32_t* found);

// Where a plain "scanner from ..." probe starts.
enum class Start : uint8_t {
  kFixed,                 // the offset given
  kEntrySectionRaw,       // the entry section's PointerToRawData
  kLastRawSectionRaw,     // the last raw section's PointerToRawData
  kFirstSectionRaw,       // section[0]'s PointerToRawData
};
struct ScanFrom {
  Scanner scanner = Scanner::kNone;
  Start start = Start::kFixed;
  uint32_t offset = 0;
};

// A hand-written probe: 1 with the offset found, else 0.
typedef int32_t (*ProbeFn)(const DetectorInput& in, int32_t* offset);

struct EntryDescription {
  uint32_t number;  // table position, 1 to 50
  uint32_t id;
  uint32_t length;
  Profile profile;
  ProbeFn probe;  // null: the plain scan below
  ScanFrom scan;
};

// Profile, probe, result.
[[nodiscard]] int32_t RunEntry(const EntryDescription& entry, const DetectorInput& in,
                               DetectionResult* result);

// Defines the StructuralDetector of a catalogue entry.
#define VX_STRUCTURAL_DETECTOR(function, description)                                              \
  int32_t function(FileWrapObject* object, int32_t handle, uint32_t fileSize,                      \
                   const uint8_t* directories, const uint8_t* fileHeader,                          \
                   const uint8_t* optionalHeader, const uint8_t* entrySection,                     \
                   const uint8_t* lastRawSection, const uint8_t* entryBytes,                       \
                   DetectionResult* result) {                                                      \
    static_assert(WellFormed((description).profile), "malformed profile");                         \
    const DetectorInput in{object,         handle,       fileSize,       directories,              \
                           fileHeader,     optionalHeader, entrySection, lastRawSection,           \
                           entryBytes,     nullptr,      CurrentObserver()};                       \
    return RunEntry(description, in, result);                                                      \
  }
