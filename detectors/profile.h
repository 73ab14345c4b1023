// Header profiles as data. A profile is a list of rows that must all hold;
// each row tests one field of the in-memory snapshot (or of one section
// header read by the probe) against ranges, a set of values, a bit mask or a
// section name, or asks that one of several sub-profiles holds. One small
// interpreter, Meets(), evaluates them; the rows of each catalogue entry are
// written to read against the entry's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "detectors/structural_detector.h"

// What a detector knows about the file when it starts: the snapshot parts and,
// for rows about one more section header, the header the probe read.
struct DetectorInput {
  FileWrapObject* object;
  int32_t handle;
  uint32_t size;
  const uint8_t* directories;
  const uint8_t* fileHeader;
  const uint8_t* optionalHeader;  // PE32+ layout, BaseOfData in ImageBase's high half
  const uint8_t* entrySection;
  const uint8_t* lastRawSection;
  const uint8_t* entryBytes;
  const uint8_t* section = nullptr;  // the header a probe row tests (kSection*)
  // The thread's observer when one is set (frame/observer.h), taken once per
  // detector call; the profile rows and the probe tell it what they decide.
  const VerdictObserver* observer = nullptr;
};

enum class Field : uint8_t {
  // file header
  kNumberOfSections,
  kTimeDateStamp,
  kCharacteristics,
  // optional header snapshot
  kMajorLinkerVersion,
  kMinorLinkerVersion,
  kLinkerVersion,  // Major << 8 | Minor
  kSizeOfCode,
  kSizeOfInitializedData,
  kSizeOfUninitializedData,
  kAddressOfEntryPoint,
  kBaseOfCode,
  kBaseOfData,  // the high half of the ImageBase word
  kImageBase,   // its low half
  kSectionAlignment,
  kFileAlignment,
  kMajorOperatingSystemVersion,
  kMinorOperatingSystemVersion,
  kOperatingSystemVersion,  // Major << 16 | Minor
  kMajorImageVersion,
  kMinorImageVersion,
  kImageVersion,  // Major << 16 | Minor
  kMajorSubsystemVersion,
  kMinorSubsystemVersion,
  kSubsystemVersion,  // Major << 16 | Minor
  kSizeOfHeaders,
  kCheckSum,
  kSubsystem,
  kDllCharacteristics,
  kNumberOfRvaAndSizes,
  // data directories
  kExportSize,
  kImportVirtualAddress,
  kImportSize,
  kResourceVirtualAddress,
  kResourceSize,
  kSecuritySize,
  kBaseRelocSize,
  kDebugSize,
  kIatSize,
  // the entry section
  kEntrySectionName,
  kEntrySectionVirtualSize,
  kEntrySectionSizeOfRawData,
  kEntrySectionPointerToRawData,
  kEntrySectionCharacteristics,
  // the last raw section
  kLastSectionName,
  kLastSectionSizeOfRawData,
  kLastSectionCharacteristics,
  // a section header read by the probe
  kSectionName,
  kSectionVirtualSize,
  kSectionSizeOfRawData,
  kSectionPointerToRawData,
  kSectionCharacteristics,
  // others
  kFileSize,
  kEntryByte,  // EB[index]
  kCount
};

// How an explanation shows a field's value.
enum class Show : uint8_t {
  kHex = VORIDEV1_SHOW_HEX,
  kNumber = VORIDEV1_SHOW_NUMBER,
  kVersion8 = VORIDEV1_SHOW_VERSION8,    // Major << 8 | Minor, shown Major.Minor
  kVersion16 = VORIDEV1_SHOW_VERSION16,  // Major << 16 | Minor
};

// The name each field goes by in an explanation, and how its value is shown:
// one row per field, in the enum's order.
struct FieldName {
  Field field;
  const char* name;
  Show show;
};
inline constexpr FieldName kFieldNames[] = {
    {Field::kNumberOfSections, "NumberOfSections", Show::kNumber},
    {Field::kTimeDateStamp, "TimeDateStamp", Show::kHex},
    {Field::kCharacteristics, "Characteristics", Show::kHex},
    {Field::kMajorLinkerVersion, "MajorLinkerVersion", Show::kNumber},
    {Field::kMinorLinkerVersion, "MinorLinkerVersion", Show::kNumber},
    {Field::kLinkerVersion, "linker version", Show::kVersion8},
    {Field::kSizeOfCode, "SizeOfCode", Show::kHex},
    {Field::kSizeOfInitializedData, "SizeOfInitializedData", Show::kHex},
    {Field::kSizeOfUninitializedData, "SizeOfUninitializedData", Show::kHex},
    {Field::kAddressOfEntryPoint, "AddressOfEntryPoint", Show::kHex},
    {Field::kBaseOfCode, "BaseOfCode", Show::kHex},
    {Field::kBaseOfData, "BaseOfData", Show::kHex},
    {Field::kImageBase, "ImageBase", Show::kHex},
    {Field::kSectionAlignment, "SectionAlignment", Show::kHex},
    {Field::kFileAlignment, "FileAlignment", Show::kHex},
    {Field::kMajorOperatingSystemVersion, "MajorOperatingSystemVersion", Show::kNumber},
    {Field::kMinorOperatingSystemVersion, "MinorOperatingSystemVersion", Show::kNumber},
    {Field::kOperatingSystemVersion, "OS version", Show::kVersion16},
    {Field::kMajorImageVersion, "MajorImageVersion", Show::kNumber},
    {Field::kMinorImageVersion, "MinorImageVersion", Show::kNumber},
    {Field::kImageVersion, "image version", Show::kVersion16},
    {Field::kMajorSubsystemVersion, "MajorSubsystemVersion", Show::kNumber},
    {Field::kMinorSubsystemVersion, "MinorSubsystemVersion", Show::kNumber},
    {Field::kSubsystemVersion, "subsystem version", Show::kVersion16},
    {Field::kSizeOfHeaders, "SizeOfHeaders", Show::kHex},
    {Field::kCheckSum, "CheckSum", Show::kHex},
    {Field::kSubsystem, "Subsystem", Show::kNumber},
    {Field::kDllCharacteristics, "DllCharacteristics", Show::kHex},
    {Field::kNumberOfRvaAndSizes, "NumberOfRvaAndSizes", Show::kHex},
    {Field::kExportSize, "Export.Size", Show::kHex},
    {Field::kImportVirtualAddress, "Import.VirtualAddress", Show::kHex},
    {Field::kImportSize, "Import.Size", Show::kHex},
    {Field::kResourceVirtualAddress, "Resource.VirtualAddress", Show::kHex},
    {Field::kResourceSize, "Resource.Size", Show::kHex},
    {Field::kSecuritySize, "Security.Size", Show::kHex},
    {Field::kBaseRelocSize, "BaseReloc.Size", Show::kHex},
    {Field::kDebugSize, "Debug.Size", Show::kHex},
    {Field::kIatSize, "IAT.Size", Show::kHex},
    {Field::kEntrySectionName, "entry section Name", Show::kHex},
    {Field::kEntrySectionVirtualSize, "entry section VirtualSize", Show::kHex},
    {Field::kEntrySectionSizeOfRawData, "entry section SizeOfRawData", Show::kHex},
    {Field::kEntrySectionPointerToRawData, "entry section PointerToRawData", Show::kHex},
    {Field::kEntrySectionCharacteristics, "entry section Characteristics", Show::kHex},
    {Field::kLastSectionName, "last raw section Name", Show::kHex},
    {Field::kLastSectionSizeOfRawData, "last raw section SizeOfRawData", Show::kHex},
    {Field::kLastSectionCharacteristics, "last raw section Characteristics", Show::kHex},
    {Field::kSectionName, "probed section Name", Show::kHex},
    {Field::kSectionVirtualSize, "probed section VirtualSize", Show::kHex},
    {Field::kSectionSizeOfRawData, "probed section SizeOfRawData", Show::kHex},
    {Field::kSectionPointerToRawData, "probed section PointerToRawData", Show::kHex},
    {Field::kSectionCharacteristics, "probed section Characteristics", Show::kHex},
    {Field::kFileSize, "file size", Show::kHex},
    {Field::kEntryByte, "EB", Show::kHex},
};
constexpr bool FieldNamesInOrder() {
  if (std::size(kFieldNames) != static_cast<size_t>(Field::kCount)) return false;
  for (size_t i = 0; i < std::size(kFieldNames); ++i)
    if (static_cast<size_t>(kFieldNames[i].field) != i || !kFieldNames[i].name) return false;
  return true;
}
static_assert(FieldNamesInOrder(), "every field has its name, in the enum's order");

struct Profile;

enum class Test : uint8_t {
  kIn,           // value within one of the spans (a–b, a or b, {a, b, c})
  kHasBits,      // (value AND mask) = mask
  kNamed,        // the 8-byte name holds the text followed by a zero byte
  kNamedNoCase,  // the same, ASCII letters compared without regard to case
  kAnyOf,        // one of the sub-profiles holds
};

struct Span {
  uint32_t lo;
  uint32_t hi;
};
inline constexpr uint32_t kMaxSpans = 4;

struct Cond {
  Field field{};
  Test test{};
  uint16_t index = 0;  // EB index for kEntryByte
  uint32_t spanCount = 0;
  Span spans[kMaxSpans] = {};
  uint32_t mask = 0;
  const char* name = nullptr;
  const Profile* alternatives = nullptr;
  uint32_t alternativeCount = 0;
};

struct Profile {
  const Cond* rows;
  uint32_t count;
};

// ---- row makers ----
constexpr Span R(uint32_t lo, uint32_t hi) { return {lo, hi}; }
constexpr Span V(uint32_t value) { return {value, value}; }

template <typename... S>
constexpr Cond In(Field f, S... spans) {
  static_assert(sizeof...(S) >= 1 && sizeof...(S) <= kMaxSpans);
  Cond c;
  c.field = f;
  c.test = Test::kIn;
  Span list[] = {spans...};
  for (Span s : list) c.spans[c.spanCount++] = s;
  return c;
}
constexpr Cond Eq(Field f, uint32_t value) { return In(f, V(value)); }
constexpr Cond Range(Field f, uint32_t lo, uint32_t hi) { return In(f, R(lo, hi)); }
constexpr Cond AtMost(Field f, uint32_t value) { return In(f, R(0, value)); }
constexpr Cond AtLeast(Field f, uint32_t value) { return In(f, R(value, 0xFFFFFFFFu)); }
constexpr Cond Greater(Field f, uint32_t value) { return In(f, R(value + 1, 0xFFFFFFFFu)); }
constexpr Cond HasBits(Field f, uint32_t mask) {
  Cond c;
  c.field = f;
  c.test = Test::kHasBits;
  c.mask = mask;
  return c;
}
constexpr Cond Named(Field f, const char* name) {
  Cond c;
  c.field = f;
  c.test = Test::kNamed;
  c.name = name;
  return c;
}
constexpr Cond NamedNoCase(Field f, const char* name) {
  Cond c = Named(f, name);
  c.test = Test::kNamedNoCase;
  return c;
}
constexpr Cond EB(uint16_t index, uint8_t value) {
  Cond c = Eq(Field::kEntryByte, value);
  c.index = index;
  return c;
}
template <size_t N>
constexpr Cond AnyOf(const Profile (&alternatives)[N]) {
  Cond c;
  c.test = Test::kAnyOf;
  c.alternatives = alternatives;
  c.alternativeCount = N;
  return c;
}
template <size_t N>
constexpr Profile P(const Cond (&rows)[N]) {
  return {rows, N};
}

// The notation's compound tests.
constexpr uint32_t LinkerCode(uint32_t major, uint32_t minor) { return major << 8 | minor; }
constexpr Cond Linker(uint32_t major, uint32_t minor) {
  return Eq(Field::kLinkerVersion, LinkerCode(major, minor));
}
constexpr Cond Linker(uint32_t major) { return Eq(Field::kMajorLinkerVersion, major); }
constexpr Cond Os(uint32_t major, uint32_t minor) {
  return Eq(Field::kOperatingSystemVersion, major << 16 | minor);
}
constexpr Cond Os(uint32_t major) { return Eq(Field::kMajorOperatingSystemVersion, major); }
constexpr Cond SubsystemVersion(uint32_t major, uint32_t minor) {
  return Eq(Field::kSubsystemVersion, major << 16 | minor);
}
constexpr Cond SubsystemVersion(uint32_t major) {
  return Eq(Field::kMajorSubsystemVersion, major);
}
constexpr Cond ImageVersion(uint32_t major, uint32_t minor) {
  return Eq(Field::kImageVersion, major << 16 | minor);
}

// ---- the interpreter ----
// Meets tells in.observer, when there is one, each row it tests up to the
// first that fails, the rows of an any-of row's alternatives one level
// deeper and before the any-of row itself.
[[nodiscard]] uint32_t FieldValue(const DetectorInput& in, Field f, uint16_t index);
[[nodiscard]] bool Holds(const Cond& row, const DetectorInput& in, uint32_t depth = 0);
[[nodiscard]] bool Meets(const Profile& profile, const DetectorInput& in, uint32_t depth = 0);

// True when the 8-byte section name holds text followed by a zero byte.
[[nodiscard]] bool SectionNamed(const uint8_t* sectionHeader, const char* text, bool ignoreCase);

// Compile-time check of a profile: every span ordered, every name shorter
// than 8 characters, every alternative well formed.
constexpr bool WellFormed(const Profile& p, int depth = 0) {
  if (depth > 4 || (p.count && !p.rows)) return false;
  for (uint32_t i = 0; i < p.count; ++i) {
    const Cond& c = p.rows[i];
    switch (c.test) {
      case Test::kIn:
        if (c.spanCount < 1 || c.spanCount > kMaxSpans) return false;
        for (uint32_t s = 0; s < c.spanCount; ++s)
          if (c.spans[s].lo > c.spans[s].hi) return false;
        break;
      case Test::kHasBits:
        if (c.mask == 0) return false;
        break;
      case Test::kNamed:
      case Test::kNamedNoCase: {
        if (!c.name) return false;
        uint32_t n = 0;
        while (c.name[n]) ++n;
        if (n == 0 || n >= 8) return false;
        if (c.field != Field::kEntrySectionName && c.field != Field::kLastSectionName &&
            c.field != Field::kSectionName)
          return false;
        break;
      }
      case Test::kAnyOf:
        if (!c.alternatives || c.alternativeCount < 1) return false;
        for (uint32_t a = 0; a < c.alternativeCount; ++a)
          if (!WellFormed(c.alternatives[a], depth + 1)) return false;
        break;
    }
  }
  return true;
}
