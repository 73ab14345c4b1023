/*
 * Turns the profile of a detector into header bytes that meet it, lays those out as a PE file, and
 * runs one detector or the whole dispatch over a file. Solve writes into a zeroed snapshot through
 * SetField and checks rows through InputOf, so writer and condition code must agree on where each
 * field lies. BuildFromAssignment then reads the solved snapshot and fills a PeBuilder from it.
 * The run functions wrap the finished bytes as a file object and hand back a Verdict.
 */
#include "tests/detectors/detector_fixture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "detectors/detector_helpers.h"
#include "detectors/dispatch.h"
#include "frame/le.h"
#include "peio/pe_layout.h"

namespace vxtest {

namespace {

// Picks the header that a name row writes to. Each field not listed falls to the last raw section,
// so a new field of the entry section has to be added to the cases.
uint8_t* SectionOf(HeaderSnapshot& s, Field f) {
  switch (f) {
    case Field::kEntrySectionName:
    case Field::kEntrySectionVirtualSize:
    case Field::kEntrySectionSizeOfRawData:
    case Field::kEntrySectionPointerToRawData:
    case Field::kEntrySectionCharacteristics:
      return s.entrySection;
    default:
      return s.lastRawSection;
  }
}

// Keeps the low 16 bits only: 0x12345 is stored as 0x2345.
void Put16(uint8_t* p, uint32_t v) { StoreU16(p, static_cast<uint16_t>(v)); }

}  // namespace

// There is no file behind this input: the object is null and the handle -1. It serves conditions
// on headers and size, not probes that read.
DetectorInput InputOf(const HeaderSnapshot& snap, uint32_t size) {
  return DetectorInput{nullptr,          -1,
                       size,             snap.directories,
                       snap.fileHeader,  snap.optionalHeader,
                       snap.entrySection, snap.lastRawSection,
                       snap.entryBytes};
}

// Reads through FieldValue, the same reader the conditions are built on, instead of repeating the
// offsets of SetField.
uint32_t GetField(const HeaderSnapshot& snap, uint32_t size, Field field, uint16_t index) {
  return FieldValue(InputOf(snap, size), field, index);
}

// The index matters for kEntryByte alone. Values wider than their field are cut to its width. A
// field without a case here, such as kFileSize, ends in the exception, so ApplyRows has to deal
// with file size before it calls this.
void SetField(HeaderSnapshot& s, Field f, uint16_t index, uint32_t v) {
  using namespace pe;
  uint8_t* oh = s.optionalHeader;
  uint8_t* dd = s.directories;
  switch (f) {
    case Field::kNumberOfSections: Put16(s.fileHeader + kFhNumberOfSections, v); return;
    case Field::kTimeDateStamp: StoreU32(s.fileHeader + kFhTimeDateStamp, v); return;
    case Field::kCharacteristics: Put16(s.fileHeader + kFhCharacteristics, v); return;
    case Field::kMajorLinkerVersion: oh[kOhMajorLinkerVersion] = static_cast<uint8_t>(v); return;
    case Field::kMinorLinkerVersion: oh[kOhMinorLinkerVersion] = static_cast<uint8_t>(v); return;
    // Both linker bytes in one value, major above minor: 0x060A stores major 6 and minor 10.
    case Field::kLinkerVersion:
      oh[kOhMajorLinkerVersion] = static_cast<uint8_t>(v >> 8);
      oh[kOhMinorLinkerVersion] = static_cast<uint8_t>(v);
      return;
    case Field::kSizeOfCode: StoreU32(oh + kOhSizeOfCode, v); return;
    case Field::kSizeOfInitializedData: StoreU32(oh + kOhSizeOfInitializedData, v); return;
    case Field::kSizeOfUninitializedData: StoreU32(oh + kOhSizeOfUninitializedData, v); return;
    case Field::kAddressOfEntryPoint: StoreU32(oh + kOhAddressOfEntryPoint, v); return;
    case Field::kBaseOfCode: StoreU32(oh + kOhBaseOfCode, v); return;
    // The snapshot holds the optional header in the 64-bit layout, where a PE32 file has
    // BaseOfData in the high half of the ImageBase field. These two cases write the two halves
    // separately, so setting one leaves the other as it was.
    case Field::kBaseOfData: StoreU32(oh + kSnapBaseOfData, v); return;
    case Field::kImageBase: StoreU32(oh + kSnapImageBase, v); return;
    case Field::kSectionAlignment: StoreU32(oh + kOhSectionAlignment, v); return;
    case Field::kFileAlignment: StoreU32(oh + kOhFileAlignment, v); return;
    case Field::kMajorOperatingSystemVersion: Put16(oh + kOhMajorOperatingSystemVersion, v); return;
    case Field::kMinorOperatingSystemVersion: Put16(oh + kOhMinorOperatingSystemVersion, v); return;
    // Major in the high 16 bits, minor in the low 16: 0x00050001 stores 5 and 1. The image and
    // subsystem versions are packed the same way.
    case Field::kOperatingSystemVersion:
      Put16(oh + kOhMajorOperatingSystemVersion, v >> 16);
      Put16(oh + kOhMinorOperatingSystemVersion, v & 0xFFFF);
      return;
    case Field::kMajorImageVersion: Put16(oh + kOhMajorImageVersion, v); return;
    case Field::kMinorImageVersion: Put16(oh + kOhMinorImageVersion, v); return;
    case Field::kImageVersion:
      Put16(oh + kOhMajorImageVersion, v >> 16);
      Put16(oh + kOhMinorImageVersion, v & 0xFFFF);
      return;
    case Field::kMajorSubsystemVersion: Put16(oh + kOhMajorSubsystemVersion, v); return;
    case Field::kMinorSubsystemVersion: Put16(oh + kOhMinorSubsystemVersion, v); return;
    case Field::kSubsystemVersion:
      Put16(oh + kOhMajorSubsystemVersion, v >> 16);
      Put16(oh + kOhMinorSubsystemVersion, v & 0xFFFF);
      return;
    case Field::kSizeOfHeaders: StoreU32(oh + kOhSizeOfHeaders, v); return;
    case Field::kCheckSum: StoreU32(oh + kOhCheckSum, v); return;
    case Field::kSubsystem: Put16(oh + kOhSubsystem, v); return;
    case Field::kDllCharacteristics: Put16(oh + kOhDllCharacteristics, v); return;
    // Uses the 64-bit offset even for PE32, because the snapshot has already widened the header.
    case Field::kNumberOfRvaAndSizes: StoreU32(oh + kOh64NumberOfRvaAndSizes, v); return;
    // A directory entry takes 8 bytes, the address first and the size 4 bytes behind it. For
    // directory 1 the address is at 8 and the size at 12.
    case Field::kExportSize: StoreU32(dd + 8 * kDirExport + 4, v); return;
    case Field::kImportVirtualAddress: StoreU32(dd + 8 * kDirImport, v); return;
    case Field::kImportSize: StoreU32(dd + 8 * kDirImport + 4, v); return;
    case Field::kResourceVirtualAddress: StoreU32(dd + 8 * kDirResource, v); return;
    case Field::kResourceSize: StoreU32(dd + 8 * kDirResource + 4, v); return;
    case Field::kSecuritySize: StoreU32(dd + 8 * kDirSecurity + 4, v); return;
    case Field::kBaseRelocSize: StoreU32(dd + 8 * kDirBaseReloc + 4, v); return;
    case Field::kDebugSize: StoreU32(dd + 8 * kDirDebug + 4, v); return;
    case Field::kIatSize: StoreU32(dd + 8 * kDirIat + 4, v); return;
    case Field::kEntrySectionVirtualSize: StoreU32(s.entrySection + kShVirtualSize, v); return;
    case Field::kEntrySectionSizeOfRawData: StoreU32(s.entrySection + kShSizeOfRawData, v); return;
    case Field::kEntrySectionPointerToRawData:
      StoreU32(s.entrySection + kShPointerToRawData, v);
      return;
    case Field::kEntrySectionCharacteristics:
      StoreU32(s.entrySection + kShCharacteristics, v);
      return;
    case Field::kLastSectionSizeOfRawData: StoreU32(s.lastRawSection + kShSizeOfRawData, v); return;
    case Field::kLastSectionCharacteristics:
      StoreU32(s.lastRawSection + kShCharacteristics, v);
      return;
    // The modulo keeps an index beyond the array from writing outside it; such an index wraps to
    // the front.
    case Field::kEntryByte: s.entryBytes[index % kSnapshotEntryBytes] = static_cast<uint8_t>(v); return;
    default:
      throw std::logic_error("SetField: field not settable");
  }
}

namespace {

// Makes the rows hold one after another, each on top of what earlier rows wrote. The counter next
// is shared by reference with the nested calls, so AnyOf rows are numbered in the order they are
// met, those inside a chosen alternative included. Which row a later choice belongs to therefore
// depends on the earlier picks.
void ApplyRows(const Profile& p, Assignment& a, const std::vector<int>& choices, size_t& next) {
  for (uint32_t i = 0; i < p.count; ++i) {
    const Cond& c = p.rows[i];
    switch (c.test) {
      case Test::kIn: {
        // The size is no header field, so it is kept beside the snapshot and only ever raised.
        // Rows starting at 0x1000 and 0x800 leave 0x1000.
        if (c.field == Field::kFileSize) {
          if (a.minimumSize < c.spans[0].lo) a.minimumSize = c.spans[0].lo;
          break;
        }
        // A value that already fits stays, which preserves the defaults and the work of earlier
        // rows. Otherwise the low end of the first span is taken: with spans 5 to 7 and 9 to 10, a
        // 6 stays and an 8 becomes 5.
        if (Holds(c, InputOf(a.snap, a.minimumSize))) break;
        SetField(a.snap, c.field, c.index, c.spans[0].lo);
        break;
      }
      case Test::kHasBits:
        // Adds the wanted bits and keeps those already there: 0x0002 with mask 0x0100 becomes
        // 0x0102.
        SetField(a.snap, c.field, c.index,
                 GetField(a.snap, a.minimumSize, c.field, c.index) | c.mask);
        break;
      case Test::kNamed:
      case Test::kNamedNoCase: {
        uint8_t* header = SectionOf(a.snap, c.field);
        // The name fills the first 8 bytes of a section header and is padded with zeros, so
        // clearing it first removes the tail of a longer name. c.name must not exceed 8
        // characters, since the copy goes by its length.
        std::memset(header, 0, 8);
        std::memcpy(header, c.name, std::strlen(c.name));
        break;
      }
      case Test::kAnyOf: {
        // Rows beyond the end of choices take alternative 0, so an empty list is a valid request.
        size_t slot = next++;
        int pick = slot < choices.size() ? choices[slot] : 0;
        // A choice that does not exist throws, so it cannot pass for a solution of some other
        // alternative.
        if (pick < 0 || static_cast<uint32_t>(pick) >= c.alternativeCount)
          throw std::out_of_range("Solve: no such alternative");
        ApplyRows(c.alternatives[pick], a, choices, next);
        break;
      }
    }
  }
}

}  // namespace

Assignment Solve(const Profile& profile, const std::vector<int>& choices) {
  Assignment a;
  // The plain values go in before any row is applied, so a row that accepts them leaves them alone
  // and one that does not overwrites them.
  SetField(a.snap, Field::kFileAlignment, 0, 0x200);
  SetField(a.snap, Field::kSectionAlignment, 0, 0x1000);
  SetField(a.snap, Field::kNumberOfRvaAndSizes, 0, 16);
  SetField(a.snap, Field::kImageBase, 0, 0x400000);
  SetField(a.snap, Field::kNumberOfSections, 0, 3);
  // Two passes settle rows whose fields an earlier row moved.
  for (int pass = 0; pass < 2; ++pass) {
    // Restarts the numbering, so that both passes give each AnyOf row the same choice.
    size_t next = 0;
    ApplyRows(profile, a, choices, next);
  }
  // A profile that tests the entry section needs an entry point inside one.
  bool entryFields = false;
  // The snapshot started out zeroed, so a byte that is set here was written by a row.
  for (uint8_t byte : a.snap.entrySection) entryFields |= byte != 0;
  // BuildFromAssignment makes no entry section when the entry point lies below 0x1000, and the
  // solved section fields would be lost. The move is tried on a copy and kept only if the whole
  // profile still holds, because a row may demand a low entry point.
  if (entryFields && GetField(a.snap, a.minimumSize, Field::kAddressOfEntryPoint, 0) < 0x1000) {
    Assignment moved = a;
    SetField(moved.snap, Field::kAddressOfEntryPoint, 0, 0x1000);
    if (Meets(profile, InputOf(moved.snap, moved.minimumSize))) a = moved;
  }
  return a;
}

PeBuilder BuildFromAssignment(const Assignment& a, const FixtureLayout& fl) {
  using namespace pe;
  const HeaderSnapshot& s = a.snap;
  const uint8_t* oh = s.optionalHeader;
  PeBuilder b = fl.pe32plus ? PeBuilder::Pe32Plus() : PeBuilder();
  // Drops the sections the builder starts with; the loop below adds exactly as many as the file
  // header states.
  b.sections.clear();
  b.file.characteristics = FhCharacteristics(s.fileHeader);
  b.file.timeDateStamp = FhTimeDateStamp(s.fileHeader);
  const uint32_t count = FhNumberOfSections(s.fileHeader);
  b.opt.majorLinkerVersion = OhMajorLinkerVersion(oh);
  b.opt.minorLinkerVersion = OhMinorLinkerVersion(oh);
  b.opt.sizeOfCode = OhSizeOfCode(oh);
  b.opt.sizeOfInitializedData = OhSizeOfInitializedData(oh);
  b.opt.sizeOfUninitializedData = OhSizeOfUninitializedData(oh);
  const uint32_t aep = OhAddressOfEntryPoint(oh);
  b.opt.addressOfEntryPoint = aep;
  b.opt.baseOfCode = OhBaseOfCode(oh);
  // PE32+ takes all 8 bytes as the ImageBase. For PE32 the same bytes are two fields:
  // 0x00ABC00000400000 means BaseOfData 0x00ABC000 and ImageBase 0x00400000.
  if (fl.pe32plus) {
    b.opt.imageBase = LoadU64(oh + kSnapImageBase);
  } else {
    b.opt.baseOfData = LoadU32(oh + kSnapBaseOfData);
    b.opt.imageBase = LoadU32(oh + kSnapImageBase);
  }
  b.opt.sectionAlignment = OhSectionAlignment(oh);
  b.opt.fileAlignment = OhFileAlignment(oh);
  b.opt.majorOperatingSystemVersion = OhMajorOperatingSystemVersion(oh);
  b.opt.minorOperatingSystemVersion = OhMinorOperatingSystemVersion(oh);
  b.opt.majorImageVersion = OhMajorImageVersion(oh);
  b.opt.minorImageVersion = OhMinorImageVersion(oh);
  b.opt.majorSubsystemVersion = OhMajorSubsystemVersion(oh);
  b.opt.minorSubsystemVersion = OhMinorSubsystemVersion(oh);
  // A zero means that the profile left the field alone, and the builder's own value stays.
  if (OhSizeOfHeaders(oh)) b.opt.sizeOfHeaders = OhSizeOfHeaders(oh);
  b.opt.checkSum = OhCheckSum(oh);
  b.opt.subsystem = OhSubsystem(oh);
  b.opt.dllCharacteristics = OhDllCharacteristics(oh);
  b.opt.numberOfRvaAndSizes = Oh64NumberOfRvaAndSizes(oh);
  for (uint32_t i = 0; i < 16; ++i)
    b.opt.directories[i] = {DdVirtualAddress(s.directories, i), DdSize(s.directories, i)};

  const bool entryBelowSections = aep < 0x1000;
  // The entry section starts at the page that holds the entry point: for 0x12345 it starts at
  // 0x12000, with the entry point 0x345 bytes into it.
  const uint32_t entryVa = aep & ~0xFFFu;
  // The next free address for a section. It starts at zero when section 0 is the entry section,
  // which sets its own address and then moves the cursor behind itself.
  uint32_t vaCursor = entryBelowSections ? 0x1000 : 0;
  auto named = [](const uint8_t* header, const char* fallback) {
    // A name of 8 characters has no terminating zero, so the length is bounded.
    std::string n(reinterpret_cast<const char*>(header), strnlen(reinterpret_cast<const char*>(header), 8));
    return n.empty() ? std::string(fallback) : n;
  };
  for (uint32_t i = 0; i < count; ++i) {
    const bool isEntry = !entryBelowSections && i == 0;
    const bool isLast = i + 1 == count;
    SectionDef& sec = b.AddSection(".s" + std::to_string(i), {}, kScnData);
    if (isEntry) {
      const uint8_t* e = s.entrySection;
      sec.name = SectionName(named(e, ".text"));
      sec.virtualAddress = entryVa;
      uint32_t span = std::max<uint32_t>(ShVirtualSize(e), 0x1000);
      sec.virtualSize = ShVirtualSize(e) ? ShVirtualSize(e) : span;
      // Unless the profile fixes it, the raw data reaches past the entry point.
      sec.sizeOfRawData = ShSizeOfRawData(e) ? ShSizeOfRawData(e) : ((aep - entryVa) + 0x400) & ~0x1FFu;
      // When the profile sets no raw pointer, placing the data is left to the builder.
      if (ShPointerToRawData(e)) sec.pointerToRawData = ShPointerToRawData(e);
      sec.characteristics = ShCharacteristics(e);
      // Moves past the larger of the two sizes, up to the next page, so that the following section
      // does not overlap. Start 0x12000 with sizes 0x1800 and 0x600 ends at 0x13800, and the
      // cursor becomes 0x14000.
      uint32_t end = entryVa + std::max(*sec.virtualSize, *sec.sizeOfRawData);
      vaCursor = std::max(vaCursor, (end + 0xFFF) & ~0xFFFu);
    } else {
      if (vaCursor == 0) vaCursor = 0x1000;
      sec.virtualAddress = vaCursor;
      sec.virtualSize = 0x1000;
      sec.sizeOfRawData = 0x200;
      vaCursor += 0x1000;
    }
    // With a single section the entry section is also the last one and keeps its entry fields;
    // those of the last raw section are then not applied.
    if (isLast && !isEntry) {
      const uint8_t* l = s.lastRawSection;
      sec.name = SectionName(named(l, ".last"));
      if (ShSizeOfRawData(l)) {
        sec.sizeOfRawData = ShSizeOfRawData(l);
        sec.virtualSize = ShSizeOfRawData(l);
        vaCursor = (*sec.virtualAddress + ShSizeOfRawData(l) + 0xFFF) & ~0xFFFu;
      }
      // Zero characteristics stand for "not set by the profile" here, unlike in the entry section,
      // which takes its value as it is.
      sec.characteristics = ShCharacteristics(l) ? ShCharacteristics(l) : kScnData;
    }
  }
  // The entry bytes the profile asks for, at the entry point's file offset.
  bool anyEntryByte = false;
  for (uint8_t byte : s.entryBytes) anyEntryByte |= byte != 0;
  if (anyEntryByte && !entryBelowSections) {
    // This first build is run for outPointerToRawData, which is needed to turn the entry address
    // into a file offset. The caller builds again to get the bytes with the poke in them.
    b.Build();
    // With raw data at 0x400 and the entry point 0x345 bytes into the section, the bytes go to
    // 0x745.
    const uint32_t at = b.sections[0].outPointerToRawData + (aep - entryVa);
    b.Poke(at, Bytes(s.entryBytes, s.entryBytes + 64));
  }
  return b;
}

Verdict RunDetector(uint32_t entry, FileWrapObject* object, int32_t handle, uint32_t size,
                    const HeaderSnapshot& snap) {
  Verdict v;
  v.snapshotTaken = true;
  // Entries are numbered from 1, so entry must lie between 1 and kDetectorCount. The mask of the
  // entry is not looked at: the detector runs whatever kind the snapshot has.
  const DetectorEntry& d = DetectorTable[entry - 1];
  v.accepted = d.detector(object, handle, size, snap.directories, snap.fileHeader,
                          snap.optionalHeader, snap.entrySection, snap.lastRawSection,
                          snap.entryBytes, &v.result);
  return v;
}

Verdict RunDetector(uint32_t entry, const Bytes& file) {
  WrappedFile f(file);
  HeaderSnapshot snap;
  // A default Verdict has snapshotTaken false, which tells "no snapshot" apart from a detector
  // that ran and declined.
  if (TakeHeaderSnapshot(f.object, f.handle, &snap) != 1) return Verdict{};
  return RunDetector(entry, f.object, f.handle, static_cast<uint32_t>(file.size()), snap);
}

// Leaves snapshotTaken false even on success, since the dispatch takes its snapshot internally;
// only accepted and result mean anything here.
Verdict RunDispatch(const Bytes& file) {
  WrappedFile f(file);
  Verdict v;
  v.accepted = DetectRealType(f.object, f.handle, static_cast<uint32_t>(file.size()), &v.result);
  return v;
}

Bytes AutoItGuid() {
  return Bytes(std::begin(autoit::kScriptGuid), std::end(autoit::kScriptGuid));
}
Bytes NullsoftSignature() {
  return Bytes(std::begin(kNullsoftSignature), std::end(kNullsoftSignature));
}
Bytes Au3Ea06Block() {
  Bytes b = AutoItGuid();
  b.insert(b.end(), std::begin(autoit::kAu3Ea06), std::end(autoit::kAu3Ea06));
  // Fills up with spaces to 40 bytes. The marker starts at 16 behind the GUID, so the tag that is
  // appended next lies 24 bytes behind the marker's start.
  b.resize(16 + 24, 0x20);
  b.insert(b.end(), std::begin(autoit::kEa06TagA), std::end(autoit::kEa06TagA));
  return b;
}

}  // namespace vxtest
