/*
 * Evaluates header profiles against the in-memory snapshot, without reading the file. Meets walks
 * the rows in order and stops at the first that fails; Holds decides a single row by fetching a
 * number through FieldValue, comparing a section name through SectionNamed, or calling Meets again
 * for each alternative. With an observer present, TellRow describes each tested row after its
 * outcome is known, so observing does not change the verdict. Row order therefore affects only the
 * cost and what the observer hears.
 */
#include "detectors/profile.h"

#include "peio/pe_layout.h"

namespace {

// Joins the major word and the minor word right behind it, so that versions compare as plain
// numbers: 5.1 becomes 0x00050001, below 5.2 at 0x00050002. The cast keeps the shift unsigned.
uint32_t Version(const uint8_t* oh, uint32_t majorOffset) {
  return static_cast<uint32_t>(LoadU16(oh + majorOffset)) << 16 | LoadU16(oh + majorOffset + 2);
}

// Changes only A to Z, whatever the locale; bytes above 0x7F are compared as they are.
uint8_t FoldAscii(uint8_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c + 32) : c; }

}  // namespace

// Widens each field to 32 bits so that one kind of range test serves them all. The header,
// directory and entry-byte pointers must be set; only in.section may be null.
uint32_t FieldValue(const DetectorInput& in, Field f, uint16_t index) {
  using namespace pe;
  const uint8_t* fh = in.fileHeader;
  const uint8_t* oh = in.optionalHeader;
  const uint8_t* dd = in.directories;
  const uint8_t* es = in.entrySection;
  const uint8_t* ls = in.lastRawSection;
  const uint8_t* ps = in.section;
  switch (f) {
    case Field::kNumberOfSections: return FhNumberOfSections(fh);
    case Field::kTimeDateStamp: return FhTimeDateStamp(fh);
    case Field::kCharacteristics: return FhCharacteristics(fh);
    case Field::kMajorLinkerVersion: return OhMajorLinkerVersion(oh);
    case Field::kMinorLinkerVersion: return OhMinorLinkerVersion(oh);
    case Field::kLinkerVersion:
      // Linker 14.0 gives 0x0E00, the same packing as LinkerCode in the row makers.
      return static_cast<uint32_t>(OhMajorLinkerVersion(oh)) << 8 | OhMinorLinkerVersion(oh);
    case Field::kSizeOfCode: return OhSizeOfCode(oh);
    case Field::kSizeOfInitializedData: return OhSizeOfInitializedData(oh);
    case Field::kSizeOfUninitializedData: return OhSizeOfUninitializedData(oh);
    case Field::kAddressOfEntryPoint: return OhAddressOfEntryPoint(oh);
    case Field::kBaseOfCode: return OhBaseOfCode(oh);
    // The snapshot's 64-bit ImageBase slot carries two 32-bit values, hence the separate snapshot
    // offsets for this field and the next.
    case Field::kBaseOfData: return LoadU32(oh + kSnapBaseOfData);
    case Field::kImageBase: return LoadU32(oh + kSnapImageBase);
    case Field::kSectionAlignment: return OhSectionAlignment(oh);
    case Field::kFileAlignment: return OhFileAlignment(oh);
    case Field::kMajorOperatingSystemVersion: return OhMajorOperatingSystemVersion(oh);
    case Field::kMinorOperatingSystemVersion: return OhMinorOperatingSystemVersion(oh);
    case Field::kOperatingSystemVersion: return Version(oh, kOhMajorOperatingSystemVersion);
    case Field::kMajorImageVersion: return OhMajorImageVersion(oh);
    case Field::kMinorImageVersion: return OhMinorImageVersion(oh);
    case Field::kImageVersion: return Version(oh, kOhMajorImageVersion);
    case Field::kMajorSubsystemVersion: return OhMajorSubsystemVersion(oh);
    case Field::kMinorSubsystemVersion: return OhMinorSubsystemVersion(oh);
    case Field::kSubsystemVersion: return Version(oh, kOhMajorSubsystemVersion);
    case Field::kSizeOfHeaders: return OhSizeOfHeaders(oh);
    case Field::kCheckSum: return OhCheckSum(oh);
    case Field::kSubsystem: return OhSubsystem(oh);
    case Field::kDllCharacteristics: return OhDllCharacteristics(oh);
    case Field::kNumberOfRvaAndSizes: return Oh64NumberOfRvaAndSizes(oh);
    case Field::kExportSize: return DdSize(dd, kDirExport);
    case Field::kImportVirtualAddress: return DdVirtualAddress(dd, kDirImport);
    case Field::kImportSize: return DdSize(dd, kDirImport);
    case Field::kResourceVirtualAddress: return DdVirtualAddress(dd, kDirResource);
    case Field::kResourceSize: return DdSize(dd, kDirResource);
    case Field::kSecuritySize: return DdSize(dd, kDirSecurity);
    case Field::kBaseRelocSize: return DdSize(dd, kDirBaseReloc);
    case Field::kDebugSize: return DdSize(dd, kDirDebug);
    case Field::kIatSize: return DdSize(dd, kDirIat);
    case Field::kEntrySectionVirtualSize: return ShVirtualSize(es);
    case Field::kEntrySectionSizeOfRawData: return ShSizeOfRawData(es);
    case Field::kEntrySectionPointerToRawData: return ShPointerToRawData(es);
    case Field::kEntrySectionCharacteristics: return ShCharacteristics(es);
    case Field::kLastSectionSizeOfRawData: return ShSizeOfRawData(ls);
    case Field::kLastSectionCharacteristics: return ShCharacteristics(ls);
    // Without a probed section the value is 0, which an AtMost row accepts. A probe must therefore
    // set in.section before it tests such rows.
    case Field::kSectionVirtualSize: return ps ? ShVirtualSize(ps) : 0;
    case Field::kSectionSizeOfRawData: return ps ? ShSizeOfRawData(ps) : 0;
    case Field::kSectionPointerToRawData: return ps ? ShPointerToRawData(ps) : 0;
    case Field::kSectionCharacteristics: return ps ? ShCharacteristics(ps) : 0;
    case Field::kFileSize: return in.size;
    // An index beyond the snapshot reads as 0 and never leaves the array.
    case Field::kEntryByte: return index < kSnapshotEntryBytes ? in.entryBytes[index] : 0;
    case Field::kEntrySectionName:
    case Field::kLastSectionName:
    case Field::kSectionName: return 0;  // names are tested by kNamed rows
    case Field::kCount: break;
  }
  return 0;
}

bool SectionNamed(const uint8_t* sectionHeader, const char* text, bool ignoreCase) {
  // A name row about a section that was not read fails here.
  if (!sectionHeader || !text) return false;
  // The comparison runs over the 8 name bytes and the zero byte behind them,
  // so an 8-character name never equals a shorter text.
  uint8_t name[pe::kSectionNameBufferSize];
  pe::ShNameBuffer(sectionHeader, name);
  for (uint32_t i = 0; i < pe::kSectionNameBufferSize; ++i) {
    uint8_t want = static_cast<uint8_t>(text[i]);
    uint8_t have = name[i];
    if (ignoreCase ? FoldAscii(have) != FoldAscii(want) : have != want) return false;
    // Both bytes are zero at this point, so the names are equal and whatever follows the zero in
    // the header is ignored. With text ".text", the name ".textbss" already failed at i = 5, 'b'
    // against zero. Returning here also keeps the loop from reading text past its terminator.
    if (want == 0) return true;
  }
  return false;
}

namespace {

// Any field other than the two named ones falls through to the probed section, which may be null.
const uint8_t* NamedHeader(const Cond& row, const DetectorInput& in) {
  return row.field == Field::kEntrySectionName  ? in.entrySection
         : row.field == Field::kLastSectionName ? in.lastRawSection
                                                : in.section;
}

// The row as tested, for the observer; kept out of the interpreter's loop.
[[gnu::cold, gnu::noinline]] void TellRow(const Cond& row, const DetectorInput& in, uint32_t depth, uint32_t index,
             uint32_t count, bool held) {
  if (!in.observer->row) return;
  // Both this array and the row below are locals, so an observer must copy what it wants to keep.
  ObservedSpan spans[kMaxSpans] = {};
  ObservedRow seen{};
  seen.depth = depth;
  seen.index = index;
  seen.count = count;
  seen.test = static_cast<uint32_t>(row.test);
  seen.held = held ? 1 : 0;
  if (row.test == Test::kAnyOf) {
    // An any-of row has no field or value of its own; it reports how many alternatives it has.
    seen.value = row.alternativeCount;
  } else {
    const FieldName& name = kFieldNames[static_cast<size_t>(row.field)];
    seen.field = name.name;
    seen.show = static_cast<uint32_t>(name.show);
    seen.fieldIndex = row.index;
    // Fetched again, not passed in; the input is const, so it is the value Holds tested. For name
    // fields it is 0.
    seen.value = FieldValue(in, row.field, row.index);
    seen.mask = row.mask;
    for (uint32_t s = 0; s < row.spanCount && s < kMaxSpans; ++s)
      spans[s] = {row.spans[s].lo, row.spans[s].hi};
    seen.spanCount = row.test == Test::kIn ? row.spanCount : 0;
    seen.spans = spans;
    if (row.test == Test::kNamed || row.test == Test::kNamedNoCase) {
      seen.wantedName = row.name;
      // Not necessarily zero-terminated, and null when no section was probed.
      seen.name = NamedHeader(row, in);  // the name is the header's first 8 bytes
    }
  }
  in.observer->row(in.observer->context, &seen);
}

}  // namespace

bool Holds(const Cond& row, const DetectorInput& in, uint32_t depth) {
  switch (row.test) {
    case Test::kIn: {
      uint32_t v = FieldValue(in, row.field, row.index);
      // Both ends of a span are inclusive, and one matching span is enough. The kMaxSpans test
      // keeps a row with too large a count inside the array.
      for (uint32_t s = 0; s < row.spanCount && s < kMaxSpans; ++s)
        if (row.spans[s].lo <= v && v <= row.spans[s].hi) return true;
      return false;
    }
    case Test::kHasBits:
      // Every bit of the mask is required: with mask 0x2002 the value 0x2022 holds, while 0x2000
      // does not.
      return (FieldValue(in, row.field, row.index) & row.mask) == row.mask;
    case Test::kNamed:
    case Test::kNamedNoCase:
      return SectionNamed(NamedHeader(row, in), row.name, row.test == Test::kNamedNoCase);
    case Test::kAnyOf:
      // Alternatives are tried in order and the first that holds ends the search, so later ones
      // are neither evaluated nor told.
      for (uint32_t a = 0; a < row.alternativeCount; ++a)
        if (Meets(row.alternatives[a], in, depth + 1)) return true;
      return false;
  }
  // Reached only by a test value outside the enum; such a row fails.
  return false;
}

// A profile without rows holds, which sends an entry straight to its probe.
bool Meets(const Profile& profile, const DetectorInput& in, uint32_t depth) {
  const VerdictObserver* observer = in.observer;
  for (uint32_t i = 0; i < profile.count; ++i) {
    const bool held = Holds(profile.rows[i], in, depth);
    // Must stay ahead of the return below, or the observer would never hear of the row that
    // declined the file.
    if (observer) TellRow(profile.rows[i], in, depth, i, profile.count, held);
    if (!held) return false;
  }
  return true;
}
