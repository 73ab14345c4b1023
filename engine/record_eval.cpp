// The engine's evaluation of the detection records. The rules this file
// follows where the records leave the choice to the engine are written down
// in tools/host/SCAN.md; the section names below match its headings.
#include "engine/record_eval.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "frame/le.h"
#include "peio/read_at.h"
#include "pemodel/pe_headers.h"
#include "pemodel/pe_sections.h"

namespace recordeval {

namespace {

// ---- Header field ids: every field of the headers in file order ----
//
// The DOS header's 31 fields (e_res and e_res2 element by element) are ids 0
// to 30, the file header's seven 31 to 37, the optional header's thirty (in
// the PE32 layout of the view) 38 to 67, and each of the 16 data directories
// its VirtualAddress (even) and Size (odd) from 68 to 99.

enum class Source : uint8_t { kNone, kDos, kFile, kOptional, kDirectory };

// The comparison operator exists for the static_asserts below, which check the generated table at
// compile time. One byte is enough for the offset: the largest is 124, the Size of the sixteenth
// directory.
struct FieldPlace {
  Source source = Source::kNone;
  uint8_t offset = 0;  // within the copy of its header, or the directory table
  uint8_t width = 0;
  constexpr bool operator==(const FieldPlace&) const = default;
};

// Thirty 2-byte words and the 4-byte e_lfanew add up to 64 bytes, so e_lfanew lands at offset 60.
// The offsets are not written down anywhere; they come from adding these widths in order, so one
// wrong width shifts every field after it.
constexpr uint8_t kDosWidths[] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                  2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4};
constexpr uint8_t kFileWidths[] = {2, 2, 4, 4, 4, 2, 2};
// The PE32 layout without its data directories: 96 bytes. The directories have ids of their own
// and are read separately.
constexpr uint8_t kOptionalWidths[] = {2, 1, 1, 4, 4, 4, 4, 4, 4, 4, 4, 4, 2, 2, 2,
                                       2, 2, 2, 4, 4, 4, 4, 2, 2, 4, 4, 4, 4, 4, 4};
// The fields' names, as an explanation gives them, in the same order.
constexpr const char* kDosNames[] = {
    "e_magic",    "e_cblp",     "e_cp",       "e_crlc",     "e_cparhdr",  "e_minalloc",
    "e_maxalloc", "e_ss",       "e_sp",       "e_csum",     "e_ip",       "e_cs",
    "e_lfarlc",   "e_ovno",     "e_res[0]",   "e_res[1]",   "e_res[2]",   "e_res[3]",
    "e_oemid",    "e_oeminfo",  "e_res2[0]",  "e_res2[1]",  "e_res2[2]",  "e_res2[3]",
    "e_res2[4]",  "e_res2[5]",  "e_res2[6]",  "e_res2[7]",  "e_res2[8]",  "e_res2[9]",
    "e_lfanew"};
constexpr const char* kFileNames[] = {"Machine",         "NumberOfSections",     "TimeDateStamp",
                                      "PointerToSymbolTable", "NumberOfSymbols",
                                      "SizeOfOptionalHeader", "Characteristics"};
constexpr const char* kOptionalNames[] = {
    "Magic",                       "MajorLinkerVersion",          "MinorLinkerVersion",
    "SizeOfCode",                  "SizeOfInitializedData",       "SizeOfUninitializedData",
    "AddressOfEntryPoint",         "BaseOfCode",                  "BaseOfData",
    "ImageBase",                   "SectionAlignment",            "FileAlignment",
    "MajorOperatingSystemVersion", "MinorOperatingSystemVersion", "MajorImageVersion",
    "MinorImageVersion",           "MajorSubsystemVersion",       "MinorSubsystemVersion",
    "Win32VersionValue",           "SizeOfImage",                 "SizeOfHeaders",
    "CheckSum",                    "Subsystem",                   "DllCharacteristics",
    "SizeOfStackReserve",          "SizeOfStackCommit",           "SizeOfHeapReserve",
    "SizeOfHeapCommit",            "LoaderFlags",                 "NumberOfRvaAndSizes"};
constexpr const char* kDirectoryNames[] = {
    "Export", "Import",   "Resource", "Exception",   "Security",   "BaseReloc", "Debug", "Architecture",
    "GlobalPtr", "TLS", "LoadConfig", "BoundImport", "IAT", "DelayImport", "CLR", "Reserved"};
// HeaderFieldName indexes the name tables with the same ids as the widths, so a name missing from
// a list would shift the names after it or read past the end. These checks stop the build instead.
static_assert(std::size(kDosNames) == std::size(kDosWidths));
static_assert(std::size(kFileNames) == std::size(kFileWidths));
static_assert(std::size(kOptionalNames) == std::size(kOptionalWidths));
static_assert(std::size(kDirectoryNames) == kDirectoryCountMax);

// The four bounds split the ids into ranges: below 31 the DOS header, below 38 the file header,
// below 68 the optional header, below 100 the directories, and derived values from there on.
constexpr uint16_t kFirstFileField = VORIDEV1_FIELD_MACHINE;
constexpr uint16_t kFirstOptionalField = VORIDEV1_FIELD_MAGIC;
constexpr uint16_t kFirstDirectoryField = VORIDEV1_FIELD_FIRST_DIRECTORY;
constexpr uint16_t kHeaderFieldCount = VORIDEV1_FIELD_FIRST_DERIVED;

template <size_t N>
constexpr uint32_t Sum(const uint8_t (&widths)[N]) {
  uint32_t sum = 0;
  for (uint8_t w : widths) sum += w;
  return sum;
}
// The widths must fill each structure exactly, which also shows that it has no padding. A sum
// cannot notice two different widths that were swapped; the checks of single ids further down do
// that for the fields they name.
static_assert(Sum(kDosWidths) == sizeof(PeDosHeader));
static_assert(Sum(kFileWidths) == sizeof(PeFileHeader));
static_assert(Sum(kOptionalWidths) == sizeof(PeOptionalHeader32));
// The interface's ids and the tables here are written separately. These checks tie them together:
// 31 + 7 = 38, 38 + 30 = 68 and 68 + 2 * 16 = 100.
static_assert(kFirstFileField == std::size(kDosWidths));
static_assert(kFirstOptionalField == kFirstFileField + std::size(kFileWidths));
static_assert(kFirstDirectoryField == kFirstOptionalField + std::size(kOptionalWidths));
static_assert(kHeaderFieldCount == kFirstDirectoryField + 2 * kDirectoryCountMax);

// Gives consecutive ids, starting at first, to the fields of one header and adds up the widths to
// get each offset. For the file header, ids 31, 32, 33 and 34 get the offsets 0, 2, 4 and 8.
template <size_t N>
constexpr void Place(std::array<FieldPlace, kHeaderFieldCount>& places, uint16_t first,
                     Source source, const uint8_t (&widths)[N]) {
  uint8_t offset = 0;
  for (size_t i = 0; i < N; ++i) {
    places[first + i] = {source, offset, widths[i]};
    offset = static_cast<uint8_t>(offset + widths[i]);
  }
}

// The four ranges adjoin and together fill the whole array, so no entry keeps the default source
// kNone.
constexpr std::array<FieldPlace, kHeaderFieldCount> BuildPlaces() {
  std::array<FieldPlace, kHeaderFieldCount> places{};
  Place(places, 0, Source::kDos, kDosWidths);
  Place(places, kFirstFileField, Source::kFile, kFileWidths);
  Place(places, kFirstOptionalField, Source::kOptional, kOptionalWidths);
  // Each directory is a pair of 4-byte words, so the table is treated as 32 words in a row. Id 73
  // is word 5 at offset 20: the second word of directory 2, its Size.
  for (uint16_t i = 0; i < 2 * kDirectoryCountMax; ++i)
    places[kFirstDirectoryField + i] = {Source::kDirectory, static_cast<uint8_t>(4 * i), 4};
  return places;
}

// Indexed directly by field id. Callers must first check that the id is below kHeaderFieldCount.
constexpr std::array<FieldPlace, kHeaderFieldCount> kPlaces = BuildPlaces();

// Builds the place a file header field should have, from the structure itself. Comparing it with
// kPlaces checks the summed widths against the real offsets.
constexpr FieldPlace FileField(size_t offset, size_t width) {
  return {Source::kFile, static_cast<uint8_t>(offset), static_cast<uint8_t>(width)};
}
constexpr FieldPlace OptionalField(size_t offset, size_t width) {
  return {Source::kOptional, static_cast<uint8_t>(offset), static_cast<uint8_t>(width)};
}
// Directory d's VirtualAddress is id 68 + 2d, its Size 69 + 2d.
constexpr FieldPlace DirectorySize(uint8_t directory) {
  return {Source::kDirectory, static_cast<uint8_t>(8 * directory + 4), 4};
}
// VX_FILE_ID(ID, Field): the interface's id VORIDEV1_FIELD_ID names the file
// header's Field (VX_OPT_ID: the optional header's).
#define VX_FILE_ID(id, f) \
  static_assert(kPlaces[VORIDEV1_FIELD_##id] == \
                FileField(offsetof(PeFileHeader, f), sizeof(PeFileHeader::f)))
#define VX_OPT_ID(id, f) \
  static_assert(kPlaces[VORIDEV1_FIELD_##id] == \
                OptionalField(offsetof(PeOptionalHeader32, f), sizeof(PeOptionalHeader32::f)))

// The ids the records use (the interface's names for them), against the
// fields they must name.
static_assert(kPlaces[0] == FieldPlace{Source::kDos, 0, 2});  // e_magic
static_assert(kPlaces[30] == FieldPlace{Source::kDos, offsetof(PeDosHeader, e_lfanew), 4});
// Each of these lines compares source, offset and width, so an id that names a different field of
// the same size still stops the build.
VX_FILE_ID(MACHINE, Machine);
VX_FILE_ID(NUMBER_OF_SECTIONS, NumberOfSections);
VX_FILE_ID(TIME_DATE_STAMP, TimeDateStamp);
VX_FILE_ID(CHARACTERISTICS, Characteristics);
VX_OPT_ID(MAGIC, Magic);
VX_OPT_ID(MAJOR_LINKER_VERSION, MajorLinkerVersion);
VX_OPT_ID(MINOR_LINKER_VERSION, MinorLinkerVersion);
VX_OPT_ID(SIZE_OF_CODE, SizeOfCode);
VX_OPT_ID(SIZE_OF_INITIALIZED_DATA, SizeOfInitializedData);
VX_OPT_ID(SIZE_OF_UNINITIALIZED_DATA, SizeOfUninitializedData);
VX_OPT_ID(ADDRESS_OF_ENTRY_POINT, AddressOfEntryPoint);
VX_OPT_ID(BASE_OF_DATA, BaseOfData);
VX_OPT_ID(SECTION_ALIGNMENT, SectionAlignment);
VX_OPT_ID(FILE_ALIGNMENT, FileAlignment);
VX_OPT_ID(MAJOR_OPERATING_SYSTEM_VERSION, MajorOperatingSystemVersion);
VX_OPT_ID(MINOR_OPERATING_SYSTEM_VERSION, MinorOperatingSystemVersion);
VX_OPT_ID(MAJOR_SUBSYSTEM_VERSION, MajorSubsystemVersion);
VX_OPT_ID(MINOR_SUBSYSTEM_VERSION, MinorSubsystemVersion);
VX_OPT_ID(SIZE_OF_IMAGE, SizeOfImage);
VX_OPT_ID(CHECK_SUM, CheckSum);
VX_OPT_ID(SUBSYSTEM, Subsystem);
VX_OPT_ID(DLL_CHARACTERISTICS, DllCharacteristics);
// A PE32+ file stores the two reserve sizes in 8 bytes, but the view has 4 for each, so a record
// compares 32-bit values here.
VX_OPT_ID(SIZE_OF_STACK_RESERVE, SizeOfStackReserve);
VX_OPT_ID(SIZE_OF_HEAP_RESERVE, SizeOfHeapReserve);
VX_OPT_ID(NUMBER_OF_RVA_AND_SIZES, NumberOfRvaAndSizes);
// Directories have no structure member to compare with, so the ids are checked against offsets in
// the table: directory d starts at byte 8 * d.
static_assert(kPlaces[68] == FieldPlace{Source::kDirectory, 0, 4});  // export VirtualAddress
static_assert(kPlaces[69] == DirectorySize(0));                      // export
static_assert(kPlaces[71] == DirectorySize(1));                      // import
static_assert(kPlaces[72] == FieldPlace{Source::kDirectory, 16, 4});  // resource VirtualAddress
static_assert(kPlaces[73] == DirectorySize(2));                      // resource
static_assert(kPlaces[77] == DirectorySize(4));                      // security
static_assert(kPlaces[79] == DirectorySize(5));                      // base relocation
static_assert(kPlaces[81] == DirectorySize(6));                      // debug
static_assert(kPlaces[87] == DirectorySize(9));                      // TLS
static_assert(kPlaces[89] == DirectorySize(10));                     // load configuration
static_assert(kPlaces[93] == DirectorySize(12));                     // import address table
static_assert(kPlaces[97] == DirectorySize(14));                     // CLR runtime header
// The interface's own macros must compute the same ids: directory 2 gives 68 + 4 = 72 for its
// address, and directory 14 gives 69 + 28 = 97 for its size.
static_assert(VORIDEV1_FIELD_DIRECTORY_ADDRESS(VORIDEV1_DIRECTORY_RESOURCE) == 72 &&
              VORIDEV1_FIELD_DIRECTORY_SIZE(VORIDEV1_DIRECTORY_CLR) == 97);
#undef VX_FILE_ID
#undef VX_OPT_ID

// ---- Derived values (ids 100 and above) ----
constexpr uint16_t kDerivedFileSize = 100;
constexpr uint16_t kDerivedOverlayOffset = 101;
constexpr uint16_t kDerivedEntryOffset = 102;
constexpr uint16_t kDerivedOverlayLength = 103;
constexpr uint16_t kDerivedEntryByteFirst = 128;  // 128 + k: entry-point byte k
// The ids 104 to 127 have no meaning yet: DerivedValue returns no value for them, so a condition
// on one of them does not hold.
constexpr uint16_t kDerivedEntryByteLast = 255;

constexpr int32_t kResourceDirectory = VORIDEV1_DIRECTORY_RESOURCE;

// The derived values' names.
struct DerivedName {
  uint16_t id;
  const char* name;
};
// The entry bytes are not listed, because HeaderFieldName builds their names from the id.
constexpr DerivedName kDerivedNames[] = {
    {kDerivedFileSize, "file size"},
    {kDerivedOverlayOffset, "overlay offset"},
    {kDerivedEntryOffset, "entry point offset"},
    {kDerivedOverlayLength, "overlay length"},
};

// Reads one field out of a copied header and widens it to 32 bits, so that the comparisons work on
// a single unsigned type. The place must belong to the same header as the copy, since its source
// is not checked here.
uint32_t FieldOf(const void* copy, uint32_t copySize, const FieldPlace& place) {
  ByteView view(copy, copySize);
  return place.width == 1 ? view.U8(place.offset)
         : place.width == 2 ? view.U16(place.offset)
                            : view.U32(place.offset);
}

// Tells apart a directory that is absent, which has the value 0, from one that cannot be read,
// which has no value. A condition "Size equals 0" therefore holds for the first and fails for the
// second.
std::optional<uint32_t> DirectoryWord(PeImage* image, const FieldPlace& place) {
  if (!LoadImageDirectories(image)) return std::nullopt;
  // Splits the offset back into directory and word: for offset 20, 20 / 8 is directory 2 and the
  // remainder 4 selects Size.
  int32_t index = place.offset / 8;
  // A directory beyond NumberOfRvaAndSizes is not there: it reads as 0.
  if (index >= ImageDirectoryCount(image)) return 0u;
  PeDataDirectory pair{};
  if (!ImageDirectory(image, index, &pair)) return std::nullopt;
  return place.offset % 8 ? pair.Size : pair.VirtualAddress;
}

// Computes the values that are not header fields. Whatever cannot be determined for this file, and
// any unknown id, gives no value rather than 0, so that it cannot satisfy a comparison by
// accident.
std::optional<uint32_t> DerivedValue(ScannedFile& file, uint16_t id) {
  PeImage* image = file.image();
  if (id == kDerivedFileSize) return static_cast<uint32_t>(file.size());
  if (id == kDerivedOverlayOffset || id == kDerivedOverlayLength) {
    int32_t overlay = ImageOverlayOffset(image);
    // An overlay offset equal to the file size is accepted: with 1000 for both, the offset is 1000
    // and the length 0. Past the end, the subtraction below would go negative and turn into a huge
    // unsigned length.
    if (overlay < 0 || overlay > file.size()) return std::nullopt;
    if (id == kDerivedOverlayOffset) return static_cast<uint32_t>(overlay);
    return static_cast<uint32_t>(file.size() - overlay);
  }
  if (id == kDerivedEntryOffset) {
    int32_t offset = ImageEntryPointOffset(image);
    if (offset < 0) return std::nullopt;
    return static_cast<uint32_t>(offset);
  }
  if (id >= kDerivedEntryByteFirst && id <= kDerivedEntryByteLast) {
    uint8_t bytes[kEntryBytesSize];
    // The count goes in as the buffer's capacity and comes back as the number of bytes available.
    // The buffer is not initialised, so the test of k against the count is what keeps an unset
    // byte from being returned, for example when the entry point lies close to the end of the
    // file.
    int32_t count = kEntryBytesSize;
    if (!ImageEntryBytes(image, bytes, &count)) return std::nullopt;
    int32_t k = id - kDerivedEntryByteFirst;
    if (k >= count) return std::nullopt;
    return bytes[k];
  }
  return std::nullopt;
}

}  // namespace

// ---- Names ----

std::string HeaderFieldName(uint16_t fieldId) {
  // Ids from 100 on are handled first, so that the range tests below can each check just an upper
  // bound. Unlike the value lookup, this gives a name for every id, even one without a meaning.
  if (fieldId >= kHeaderFieldCount) {
    for (const DerivedName& d : kDerivedNames)
      if (d.id == fieldId) return d.name;
    if (fieldId >= kDerivedEntryByteFirst && fieldId <= kDerivedEntryByteLast)
      return "entry byte " + std::to_string(fieldId - kDerivedEntryByteFirst);
    return "derived value " + std::to_string(fieldId);
  }
  if (fieldId < kFirstFileField) return kDosNames[fieldId];
  if (fieldId < kFirstOptionalField) return kFileNames[fieldId - kFirstFileField];
  if (fieldId < kFirstDirectoryField) return kOptionalNames[fieldId - kFirstOptionalField];
  // Even distances are addresses and odd ones sizes: id 73 has distance 5, so it becomes directory
  // 5 / 2 = 2 with a remainder of 1, "Resource.Size".
  const uint16_t d = fieldId - kFirstDirectoryField;
  return std::string(kDirectoryNames[d / 2]) + (d % 2 ? ".Size" : ".VirtualAddress");
}

// The names must follow the choices made in SelectSection; a new selector needs a case in both.
std::string SelectorName(uint16_t selector) {
  if (selector <= kSelectorLastIndex) return "section[" + std::to_string(selector) + "]";
  if (selector == kSelectorLastSection) return "the last section";
  if (selector == kSelectorEngine606) return "the entry section";
  if (selector == kSelectorEngine610) return "the resource section";
  return "selector " + std::to_string(selector);
}

// ---- The file ----

ScannedFile::ScannedFile(FileWrapObject* files, int32_t handle, int32_t size)
    : files_(files), handle_(handle), size_(size), model_(files, handle, size) {
  // Each early return leaves isPe_ at its initial value. EvaluateRecords asks isPe() before it
  // evaluates anything.
  if (!model_.ready()) return;
  PeDosHeader dos{};
  if (!ImageDosHeader(image(), &dos) || dos.e_magic != 0x5A4D) return;
  // The field is unsigned, while the read below takes a signed position. Without this test a value
  // such as 0x80000000 would become a negative offset.
  if (dos.e_lfanew > static_cast<uint32_t>(INT32_MAX)) return;
  uint8_t signature[4];
  // The length is tested first, so a file that ends inside the signature is refused before the
  // partly filled buffer is compared.
  isPe_ = ReadCached(model_.cache(), static_cast<int32_t>(dos.e_lfanew), signature, 4) == 4 &&
          std::memcmp(signature, "PE\0\0", 4) == 0;
}

// ---- Values ----

std::optional<uint32_t> HeaderFieldValue(ScannedFile& file, uint16_t fieldId) {
  // The result has two levels: a number, or no value when the header cannot be read. The tests
  // below treat no value as a failed condition whatever the comparison, "not equal" included.
  if (fieldId >= kHeaderFieldCount) return DerivedValue(file, fieldId);
  // The id is below kHeaderFieldCount here, so the table access stays in range.
  const FieldPlace& place = kPlaces[fieldId];
  PeImage* image = file.image();
  switch (place.source) {
    case Source::kDos: {
      PeDosHeader dos{};
      if (!ImageDosHeader(image, &dos)) return std::nullopt;
      return FieldOf(&dos, sizeof dos, place);
    }
    case Source::kFile: {
      PeFileHeader header{};
      if (!ImageFileHeader(image, &header)) return std::nullopt;
      return FieldOf(&header, sizeof header, place);
    }
    case Source::kOptional: {
      PeOptionalHeader32 view{};
      if (!ImageOptionalHeaderView(image, &view)) return std::nullopt;
      return FieldOf(&view, sizeof view, place);
    }
    case Source::kDirectory:
      return DirectoryWord(image, place);
    // Not reached with the present table, in which every id below 100 has a source; the case
    // completes the switch.
    case Source::kNone:
      break;
  }
  return std::nullopt;
}

std::optional<SelectedSection> SelectSection(ScannedFile& file, uint16_t selector) {
  PeImage* image = file.image();
  SelectedSection out;
  // Stays -1 when the selector does not name a role, and the code then goes on to the resource
  // section or to no section at all.
  int32_t role = -1;
  // A plain index is taken as it is. When the image has no such section the lookup fails and the
  // condition fails with it.
  if (selector <= kSelectorLastIndex) {
    if (!ImageSection(image, selector, &out.header, out.name, nullptr)) return std::nullopt;
    out.index = selector;
    return out;
  }
  if (selector == kSelectorLastSection) role = LastSection;
  if (selector == kSelectorEngine606) role = EntrySection;
  if (role >= 0) {
    if (!ImageSectionByRole(image, role, &out.header, &out.index, out.name, nullptr))
      return std::nullopt;
    return out;
  }
  if (selector == kSelectorEngine610) {
    // The section that holds the resource directory.
    if (!LoadImageDirectories(image) || ImageDirectoryCount(image) <= kResourceDirectory)
      return std::nullopt;
    PeDataDirectory resources{};
    // An address of 0 means that the file has no resources. Mapping it anyway could find something
    // unrelated at the start of the image.
    if (!ImageDirectory(image, kResourceDirectory, &resources) || resources.VirtualAddress == 0)
      return std::nullopt;
    int32_t index = -1;
    // Both results matter: the address must map into the file, and it must lie in a section. The
    // index starts at -1, so an address that maps without belonging to a section is refused too.
    if (ImageMapRva(image, resources.VirtualAddress, 1, &index) < 0 || index < 0)
      return std::nullopt;
    if (!ImageSection(image, index, &out.header, out.name, nullptr)) return std::nullopt;
    out.index = index;
    return out;
  }
  return std::nullopt;
}

// The ids follow the order of the fields in a section header. The two 16-bit counts are widened to
// 32 bits like the header fields.
std::optional<uint32_t> SectionFieldValue(const PeSectionHeader& header, uint8_t fieldId) {
  switch (fieldId) {
    case 1: return header.VirtualSize;
    case 2: return header.VirtualAddress;
    case 3: return header.SizeOfRawData;
    case 4: return header.PointerToRawData;
    case 5: return header.PointerToRelocations;
    case 6: return header.PointerToLinenumbers;
    case 7: return header.NumberOfRelocations;
    case 8: return header.NumberOfLinenumbers;
    case 9: return header.Characteristics;
    default: return std::nullopt;  // 0 is the name: only name conditions compare it
  }
}

// The position in this array is the field id, so the order must match the cases of
// SectionFieldValue.
std::string SectionFieldName(uint8_t fieldId) {
  constexpr const char* kNames[] = {"Name",
                                    "VirtualSize",
                                    "VirtualAddress",
                                    "SizeOfRawData",
                                    "PointerToRawData",
                                    "PointerToRelocations",
                                    "PointerToLinenumbers",
                                    "NumberOfRelocations",
                                    "NumberOfLinenumbers",
                                    "Characteristics"};
  return fieldId < std::size(kNames) ? kNames[fieldId] : "field " + std::to_string(fieldId);
}

// What each comparison wants, in the words of an explanation.
const char* ComparisonWords(uint8_t comparison) {
  // Each phrase ends in a space because the value is meant to follow it; for equality the value
  // stands alone. An unknown code gives null, which the caller has to check before using the text.
  switch (comparison) {
    case kCompareEqual: return "";
    case kCompareNotEqual: return "anything but ";
    case kCompareCode4: return "above ";
    case kCompareAtMost: return "at most ";
    case kCompareAtLeast: return "at least ";
    case kCompareAllBits: return "the bits ";
    default: return nullptr;
  }
}

// All comparisons are unsigned, so 0xFFFFFFFF is the largest value and not -1. An unknown code is
// false, so a record with such a condition does not apply.
bool Compare(uint8_t comparison, uint32_t field, uint32_t value) {
  switch (comparison) {
    case kCompareEqual: return field == value;
    case kCompareNotEqual: return field != value;
    case kCompareCode4: return field > value;
    case kCompareAtMost: return field <= value;
    case kCompareAtLeast: return field >= value;
    // Every bit of value must be set and others may be: 0xE0000020 passes for 0x20000020, while
    // 0x60000000 does not, as its bit 0x20 is clear. A value of 0 asks for nothing and passes with
    // any field.
    case kCompareAllBits: return (field & value) == value;
    default: return false;
  }
}

// ---- Conditions ----
//
// Each test is written once, for two callers: the scan, which keeps nothing
// of what a test found (Found is std::nullptr_t, and the keeping compiles
// away), and an observer, which is told it (Found is ConditionFound*).

namespace {

// The uses need "if constexpr": with std::nullptr_t the assignments through found would not even
// compile, so they must be discarded and not merely skipped.
template <typename Found>
constexpr bool kKeeps = !std::is_same_v<Found, std::nullptr_t>;

struct HeaderTest {
  template <typename Found>
  static bool Holds(ScannedFile& file, const HeaderCondition& condition, Found found) {
    std::optional<uint32_t> field = HeaderFieldValue(file, condition.fieldId);
    // Stored before the comparison, so an observer also learns the value that made a condition
    // fail, or that there was none.
    if constexpr (kKeeps<Found>) found->value = field;
    return field && Compare(condition.comparison, *field, condition.value);
  }
};

struct SectionTest {
  template <typename Found>
  static bool Holds(ScannedFile& file, const SectionCondition& condition, Found found) {
    std::optional<SelectedSection> section = SelectSection(file, condition.selector);
    if constexpr (kKeeps<Found>) found->section = section;
    // A missing section fails the condition under any comparison; the observer then sees an empty
    // section and no value.
    if (!section) return false;
    std::optional<uint32_t> field = SectionFieldValue(section->header, condition.fieldId);
    if constexpr (kKeeps<Found>) found->value = field;
    return field && Compare(condition.comparison, *field, condition.value);
  }
};

struct NameTest {
  template <typename Found>
  static bool Holds(ScannedFile& file, const SectionNameCondition& condition, Found found) {
    std::optional<SelectedSection> section = SelectSection(file, condition.selector);
    if constexpr (kKeeps<Found>) found->section = section;
    // This comes before the comparison, so "the name is not X" needs a section that exists and is
    // named otherwise. A file without that section does not satisfy it.
    if (!section) return false;
    // The eight name bytes, zero-padded on both sides.
    bool same = std::memcmp(section->header.Name, condition.name, 8) == 0;
    // Names have no order, so comparisons other than these two are false.
    if (condition.comparison == kCompareEqual) return same;
    if (condition.comparison == kCompareNotEqual) return !same;
    return false;
  }
};

// Looks for the pattern's bytes at each position of a window near the entry point. The window is
// read once and searched in memory, and the first match ends the search.
struct PatternTest {
  template <typename Found>
  static bool Holds(ScannedFile& file, const ContentPattern& pattern, Found found) {
    if (pattern.length == 0 || !pattern.bytes) return false;
    int32_t entry = ImageEntryPointOffset(file.image());
    if (entry < 0) return false;
    // The pattern starts somewhere from entry + word23 to entry + word23 + match0.
    uint64_t start = static_cast<uint64_t>(entry) + pattern.word23;
    uint64_t size = static_cast<uint64_t>(file.size());
    if constexpr (kKeeps<Found>) found->start = static_cast<int64_t>(start);
    if (start >= size) return false;
    // The window covers the last allowed start plus one whole pattern, cut at the end of the file.
    // With match0 32 and length 8 it is 40 bytes; if 20 bytes are left after start, it is 20.
    uint64_t window = static_cast<uint64_t>(pattern.match0) + pattern.length;
    if (window > size - start) window = size - start;
    if (window < pattern.length) return false;
    std::vector<uint8_t> bytes(static_cast<size_t>(window));
    int32_t count = 0;
    if (!ReadAt(file.files(), file.handle(), file.size(), static_cast<int32_t>(start),
                static_cast<int32_t>(window), static_cast<int32_t>(window), bytes.data(), &count,
                1))
      return false;
    if constexpr (kKeeps<Found>) {
      found->window = static_cast<uint32_t>(count);
      // The observer gets the bytes at the first allowed position, whether or not the pattern
      // matches there or further on. They may be fewer than the pattern has, if the read came up
      // short.
      found->bytes.assign(bytes.begin(), bytes.begin() + std::min<int32_t>(count, pattern.length));
    }
    // Needed before the subtraction below, which is unsigned and would wrap around when fewer
    // bytes were read than the pattern has.
    if (count < pattern.length) return false;
    ByteView view(bytes.data(), static_cast<uint32_t>(count));
    // The last distance at which a whole pattern still fits, itself included in the loop: 40 bytes
    // read and a length of 8 give the distances 0 to 32, and 20 bytes give 0 to 12.
    uint32_t last = static_cast<uint32_t>(count) - pattern.length;
    if (last > pattern.match0) last = pattern.match0;
    for (uint32_t d = 0; d <= last; ++d)
      if (view.Equals(d, pattern.bytes, pattern.length)) return true;
    return false;
  }
};

}  // namespace

bool HeaderConditionHolds(ScannedFile& file, const HeaderCondition& condition,
                          ConditionFound* found) {
  // The branch chooses between two instantiations. Passing a null ConditionFound* straight on
  // would select the version that writes through it.
  return found ? HeaderTest::Holds(file, condition, found)
               : HeaderTest::Holds(file, condition, nullptr);
}

bool SectionConditionHolds(ScannedFile& file, const SectionCondition& condition,
                           ConditionFound* found) {
  return found ? SectionTest::Holds(file, condition, found)
               : SectionTest::Holds(file, condition, nullptr);
}

bool NameConditionHolds(ScannedFile& file, const SectionNameCondition& condition,
                        ConditionFound* found) {
  return found ? NameTest::Holds(file, condition, found)
               : NameTest::Holds(file, condition, nullptr);
}

bool PatternMatches(ScannedFile& file, const ContentPattern& pattern, ConditionFound* found) {
  return found ? PatternTest::Holds(file, pattern, found)
               : PatternTest::Holds(file, pattern, nullptr);
}

// ---- Records ----

namespace {

// How the evaluation below is heard: not at all (the scan), or by an
// observer told each condition and pattern with what it found, and the call
// of the check. The evaluation is written once; without an observer the
// compiler drops every line of the hearing.
struct Unheard {
  // Must offer the same members as Heard, since Evaluate and AllHold are written against either of
  // them.
  static constexpr bool kHeard = false;
  void Counted(uint32_t) {}
  template <typename Test, typename T>
  bool Holds(ScannedFile& file, const T& item, ConditionKind, uint32_t) {
    return Test::Holds(file, item, nullptr);
  }
  void CheckBegins(const DetectionRecord&) {}
};

// Made anew for each record, so position and count start at 0 every time. The position runs on
// across the arrays while the index restarts in each: after two header conditions and one section
// condition, the first pattern has index 0 and position 3.
struct Heard {
  static constexpr bool kHeard = true;
  EvaluationObserver& observer;
  uint32_t position = 0;
  uint32_t count = 0;
  void Counted(uint32_t n) { count = n; }
  template <typename Test, typename T>
  bool Holds(ScannedFile& file, const T& item, ConditionKind kind, uint32_t index) {
    ConditionFound found;
    const bool held = Test::Holds(file, item, &found);
    // The observer is told before the result is returned, so the condition that ends a record is
    // heard too. Those after it are neither tested nor told.
    observer.Condition({kind, index, position++, count, &item, found, held});
    return held;
  }
  void CheckBegins(const DetectionRecord& record) { observer.CheckBegins(record); }
};

// The conditions or patterns of one array, each tested by Test, up to the
// first that fails.
template <typename Test, typename T, typename Hearing>
bool AllHold(ScannedFile& file, const T* items, uint32_t n, ConditionKind kind, Hearing& hearing) {
  // An empty array holds, so a record need not have conditions of every kind. The index is the
  // distance from the array's start.
  for (const T* item = items; item != items + n; ++item)
    if (!hearing.template Holds<Test>(file, *item, kind, static_cast<uint32_t>(item - items)))
      return false;
  return true;
}

template <typename Hearing>
RecordOutcome Evaluate(ScannedFile& file, const DetectionRecord& record, Hearing hearing) {
  RecordOutcome outcome;
  uint8_t flags = record.summaryFlags;
  // A record with neither flag asks nothing of the file: it is not prepared.
  if (!(flags & (kRecordHasConditions | kRecordNeedsContent))) return outcome;
  const bool conditions = flags & kRecordHasConditions;
  const bool content = flags & kRecordNeedsContent;
  if (Hearing::kHeard) {
    // The number of tests the record could run, counting just the groups its flags enable. Fewer
    // are heard when one of them fails.
    hearing.Counted((conditions ? record.headerConditionCount + record.sectionConditionCount +
                                      record.nameConditionCount
                                : 0) +
                    (content ? record.patternCount : 0));
  }
  // The groups run in a fixed order and stop at the first failure. The patterns come last, so file
  // content is not read for a pattern when a header, section or name condition already rules the
  // record out.
  if (conditions) {
    if (!AllHold<HeaderTest>(file, record.headerConditions, record.headerConditionCount,
                                       ConditionKind::kHeader, hearing) ||
        !AllHold<SectionTest>(file, record.sectionConditions,
                                        record.sectionConditionCount, ConditionKind::kSection,
                                        hearing) ||
        !AllHold<NameTest>(file, record.nameConditions, record.nameConditionCount,
                                     ConditionKind::kName, hearing))
      return outcome;
  }
  if (content && !AllHold<PatternTest>(file, record.patterns, record.patternCount,
                                          ConditionKind::kPattern, hearing))
    return outcome;
  outcome.applies = true;
  // The verdict of a record without a check: passing its tests is enough. A check replaces it
  // below.
  outcome.verdict = 1;
  // The check also depends on the content flag: a record that has conditions alone is decided by
  // them, even if its check is set.
  if (content && record.check) {
    char name[kNameBufferSize] = {};
    outcome.checked = true;
    hearing.CheckBegins(record);
    // The check gets access to the file, the parsed image, the record's id and a buffer for a
    // name; the remaining arguments are 0. It may return 0, and then the record applies but is not
    // a detection.
    outcome.verdict =
        record.check(0, file.files(), file.handle(), static_cast<uint32_t>(file.size()), 0, 0, 0,
                     file.image(), 0, record.detectionId, 0, name, 0, 0, 0, 0, 0);
    // The buffer starts zeroed, so a check that writes no name reports an empty one. The length is
    // bounded in case the check fills the buffer to the end without a terminator.
    outcome.reported.assign(name, strnlen(name, sizeof name));
  }
  return outcome;
}

// The record heard by its observer, kept apart from the scan's evaluation.
[[gnu::noinline]] RecordOutcome EvaluateHeard(ScannedFile& file, const DetectionRecord& record,
                                              EvaluationObserver& observer) {
  // The begin and end calls enclose every record evaluated here, including one that fails or that
  // asks nothing of the file, so an observer can pair them.
  observer.RecordBegins(record);
  RecordOutcome outcome = Evaluate(file, record, Heard{observer});
  observer.RecordEnds(record, outcome);
  return outcome;
}

}  // namespace

RecordOutcome EvaluateRecord(ScannedFile& file, const DetectionRecord& record,
                             EvaluationObserver* observer) {
  // Does not test whether the file is a PE file; EvaluateRecords does that once for the whole
  // table, and a caller of this function has to see to it itself.
  if (!observer) return Evaluate(file, record, Unheard{});
  return EvaluateHeard(file, record, *observer);
}

std::vector<Detection> EvaluateRecords(ScannedFile& file, DetectionRecord* const* table,
                                       uint32_t count, EvaluationObserver* observer) {
  std::vector<Detection> found;
  // For a file that is not a PE file the result is empty and the observer hears nothing, as no
  // record is begun.
  if (!file.isPe() || !table) return found;
  for (uint32_t i = 0; i < count; ++i) {
    const DetectionRecord* record = table[i];
    // Empty slots in the table are allowed and skipped.
    if (!record) continue;
    RecordOutcome outcome = EvaluateRecord(file, *record, observer);
    // Two conditions make a detection: the record's tests held, and its check, where one ran, did
    // not return 0. Results keep the table's order, and several records may report the same file.
    if (!outcome.applies || outcome.verdict == 0) continue;
    // The record's name is a fixed-size array that may be full to its last byte, so its length is
    // bounded by the array instead of relying on a terminator.
    found.push_back({record->detectionId,
                     std::string(record->name, strnlen(record->name, sizeof record->name)),
                     outcome.reported, outcome.verdict});
  }
  return found;
}

}  // namespace recordeval
