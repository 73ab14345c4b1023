// The detection record table as data: one row per record, in table order.
// Included only by records/record_table.cpp, which builds the engine's layout
// from these rows and checks them at compile time.
//
// Fixed by the record format: the ids, names, table order, check functions,
// record parameter 1, and the conditions of records 6648, 6649, 10124, 7422
// and 10001. Ours (marked "ours" below): the conditions of the other records,
// which only select plausible candidates and leave the verdict to the check;
// the placeholder pattern bytes of 10114 and 10119; which records carry
// parameter (0, 0); and byte 21 of each pattern.
//
// Conditions are (field id, comparison, value) for header fields,
// (selector, section field id, comparison, value) for section fields and
// (selector, comparison, name) for section names. Comparisons: 1 equal,
// 2 not equal, 4 (record 7422 only), 5 at most, 6 at least, 7 all bits set.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "records/checks.h"
#include "records/detection_record.h"
#include "records/pattern_encoding.h"
#include "records/zero_checks.h"

namespace {

// A view of one condition array of a row; {} is none.
template <typename T>
struct Slice {
  // Points at the row's condition array without copying or owning it. The rows are constexpr, so
  // the address must be a constant and the array must have static storage. It stays null for a {}
  // cell, where count is 0, so a loop bounded by count never dereferences it.
  const T* data = nullptr;
  // Taken from the array's type, so the condition arrays need no end marker and adding an entry to
  // one needs no second edit.
  uint32_t count = 0;
  // Declaring the array constructor below suppresses the implicit default one. Without this line
  // the {} cells of the table would not compile.
  constexpr Slice() = default;
  // Left non-explicit so that a row can name an array directly in its cell. N is deduced from the
  // argument: k7422Header gives count 7 and k10001Header gives 20. A plain pointer does not match,
  // because its length would be unknown, and since C++ has no arrays of length zero an empty list
  // has to be written as {}.
  template <size_t N>
  constexpr Slice(const T (&array)[N]) : data(array), count(N) {}
};

// The check functions, named in the rows by these ids; kCheckFunctions maps
// them to the functions (records/checks.h, records/zero_checks.h).
enum CheckId : uint8_t {
  // Must stay at 0, the slot that holds the null pointer in kCheckFunctions. Aggregate
  // initialisation would also give this value to a row that left out its last field. Record 10114
  // is the one row that names it, and that row carries content patterns instead.
  kNoCheck,
  // Named by record 6648, which shares its header condition with 6649; the two differ in parameter
  // 1 and in this id.
  kPublisherCheck,
  // Named by record 6649 alone.
  kCertificateCheck,
  // Named by record 10124 alone, the certificate record for files whose security directory has
  // size 0.
  kCodeSigningCheck,
  // Shared by 10001, by the rows from 10002 to 10063 and by those from 10115 to 10122. Apart from
  // 10001 they all use the header condition kImportImage, so one file is usually a candidate for
  // the whole group, and the record id is what tells the rows apart inside the check.
  kImportDigestCheck,
  // Named by record 6978 alone.
  kXorLoopCheck,
  // Named by record 7378 alone.
  kEncodedBlockCheck,
  // Named by record 7422 alone, together with kInfectorParameter.
  kInfectorEntryCheck,
  // Shared by the rows from 10064 to 10110, except 10089, which has a function of its own.
  kNoVerdictCheck,
  // Named by record 10089, which differs from its neighbours in this id and in carrying
  // kParameterNone.
  kNoVerdictCheck10089,
  // Named by record 10112 alone.
  kNoVerdictCheck10112,
  // Named by record 7463, the first row of the table.
  kNoVerdictCheck7463,
  // Must stay last: the ids count up from 0, so its value, 12, is the number of ids before it. A
  // new id goes above this line, and its function goes at the same position in kCheckFunctions.
  kCheckIdCount,
};

// Indexed by CheckId, so the order here must follow the enum exactly. kXorLoopCheck is 5, for
// example, and entry 5 is XorLoopCheck. Entry 0 is null and stands for a record without a check
// function.
constexpr RecordCheck kCheckFunctions[] = {
    nullptr,           PublisherCheck,      CertificateCheck,    CodeSigningCheck,
    ImportDigestCheck, XorLoopCheck,        EncodedBlockCheck,   InfectorEntryCheck,
    NoVerdictCheck,    NoVerdictCheck10089, NoVerdictCheck10112, NoVerdictCheck7463,
};
// Stops the build when an id is added without its function, which would otherwise let an index run
// past the end. Both sides are 12 now. It compares lengths only, so two swapped entries still
// compile; the order has to be kept by hand.
static_assert(sizeof kCheckFunctions / sizeof kCheckFunctions[0] == kCheckIdCount);

// An aggregate filled by position: the table's columns follow the order of these fields, so a
// field inserted or moved here means editing every row. The members are pointers, counts and small
// values, which lets the whole table be a compile-time constant.
struct RecordRow {
  // Cannot serve as an index. The ids have gaps (10012, 10111, 10113 and 10123 do not occur), and
  // the first rows are not in ascending order, since 7463 stands before 6648.
  uint32_t id;
  // Not unique, so a record is identified by its id. "Trojan.Bagsu.IM10", for instance, belongs to
  // both 10007 and 10013, and three rows carry "PUA.DigiCertificate.DC".
  const char* name;
  // Filled in every row. The conditions of one list are meant to hold together: a range is written
  // as two entries for the same field, one with comparison 6 for the lower bound and one with 5
  // for the upper.
  Slice<HeaderCondition> header;
  // Used by 7422, 10001, 10064, 10065 and 10078; the other rows leave it empty.
  Slice<SectionCondition> sections;
  // Used by 10001, 10064, 10065 and 10066. Each entry names its section by selector, as the
  // section conditions do.
  Slice<SectionNameCondition> names;
  // Used by 10114 and 10119. The entries hold pointers to the pattern arrays rather than bytes, so
  // decoding those arrays in place changes what the entries refer to without touching the constant
  // rows.
  Slice<ContentPattern> patterns;
  // A value, not a reference to a shared object, so changing one row's pair leaves the others
  // alone. The five constants below are the only pairs the rows use.
  RecordParameter parameter1;
  // Kept as an id instead of a function pointer; kCheckFunctions turns it into the function, so a
  // function is exchanged for all its rows in one place.
  CheckId check;
};

// ---- Record parameter 1 (parameters 2 to 13 are (0, 0) in every record) ----
constexpr RecordParameter kParameterOne = {1, 0};
// Twelve records carry (0, 0); which twelve is ours: the three zero checks
// with functions of their own (7463, 10089, 10112) and the records from
// 10114 on that are not certificate records (10114 to 10122).
constexpr RecordParameter kParameterNone = {0, 0};
// Used by 6648 and by 10124, the two certificate records whose checks report publisher entries. A
// change here therefore reaches both rows.
constexpr RecordParameter kCertificateWindow = {0x1F8, 0x40};
// Used by 6649 only.
constexpr RecordParameter kCertificateTable = {0x18, 0x140};
// Used by 7422 only. Its first half equals that of kParameterOne, so the second half, 0x20, is
// what sets it apart.
constexpr RecordParameter kInfectorParameter = {1, 0x20};

// ---- Header field ids ----
// Fields in header order from Machine = 31 (32 NumberOfSections, 33
// TimeDateStamp, 37 Characteristics, 41 SizeOfCode, 44 AddressOfEntryPoint,
// 48 SectionAlignment ...), each data directory's VirtualAddress and Size from
// 68 on (71 import Size, 72 and 73 resource, 77 security Size, 81 debug Size,
// 87 TLS Size), and values the engine derives from 100 on (tools/host/SCAN.md).
// The table keeps to the ids the record format names as occurring: Machine
// (31) and Magic (38) are not among them, so the conditions below select
// 32-bit images by the characteristics bit instead.

// ---- Conditions fixed by the record format ----

constexpr HeaderCondition kHasCertificateTable[] = {{77, 2, 0}};  // 6648, 6649

// The first entry wants a security directory of size 0, the reverse of kHasCertificateTable. A
// file is therefore a candidate for 6648 and 6649 or for 10124, never for all three. The second
// sets a lower bound of 0x800, or 2048, on a value the engine derives.
constexpr HeaderCondition k10124Header[] = {{77, 1, 0}, {103, 6, 0x800}};

// By header order, 59 is CheckSum, 60 Subsystem, 62 SizeOfStackReserve and 64 SizeOfHeapReserve.
// The image must have the executable and 32-bit characteristics (0x2 and 0x100), a checksum other
// than 0 and a subsystem other than 1, the native one. Each reserve size is tested twice, and
// 0x400000 is ruled out for both.
constexpr HeaderCondition k7422Header[] = {
    {37, 7, 0x102},    {59, 2, 0},        {60, 2, 1},        {62, 4, 0x100000},
    {62, 2, 0x400000}, {64, 4, 0x100000}, {64, 2, 0x400000},
};
// Section field 3 is SizeOfRawData, so the last section must hold at least 0x30000 bytes (196608)
// in the file. Choosing it by selector rather than by index makes the condition work for any
// number of sections.
constexpr SectionCondition k7422Sections[] = {{kSelectorLastSection, 3, 6, 0x30000}};

// A tight profile of one build. It asks for four sections, linker version 9.0, SizeOfCode from
// 0x32000 to 0x33000 and an entry point from 0x2D000 to 0x2E000. Characteristics 0x103 adds the
// relocations-stripped bit to 0x102, which agrees with a relocation directory (79) of size 0. The
// import size 0x78 is 120 bytes, room for six descriptors of 20 bytes counting the zero one that
// ends the list, and the import address table size 0x590 gives 356 four-byte slots.
constexpr HeaderCondition k10001Header[] = {
    {32, 1, 4},       {37, 7, 0x103},   {39, 1, 9},       {40, 1, 0},      {41, 6, 0x32000},
    {41, 5, 0x33000}, {42, 6, 0x10000}, {43, 1, 0},       {44, 6, 0x2D000}, {44, 5, 0x2E000},
    {46, 6, 0x33000}, {46, 5, 0x35000}, {59, 1, 0},       {69, 1, 0},      {71, 1, 0x78},
    {77, 1, 0},       {79, 1, 0},       {89, 1, 0x40},    {93, 1, 0x590},  {97, 1, 0},
};
// Lower and upper bounds on SizeOfRawData for sections 0, 1 and 2, counted from 0. The range of
// section 0 is the one the header list sets for SizeOfCode; a raw size of 0x32400 passes, while
// 0x33200 fails the second entry. Section 3 has no size bound.
constexpr SectionCondition k10001Sections[] = {
    {0, 3, 6, 0x32000}, {0, 3, 5, 0x33000}, {1, 3, 6, 0x3000},
    {1, 3, 5, 0x4000},  {2, 3, 6, 0x3B00},  {2, 3, 5, 0x3D00},
};
// Names by position, so the same four names in another order do not match. The header condition
// {32, 1, 4} fixes the section count at four, which means that indexes 0 to 3 cover all the
// sections of a candidate.
constexpr SectionNameCondition k10001Names[] = {
    {0, 1, ".text"}, {1, 1, ".rdata"}, {2, 1, ".data"}, {3, 1, ".rsrc"},
};

// ---- Neutral conditions (ours) ----

// An image with an import directory: the candidates of the import digest.
constexpr HeaderCondition kImportImage[] = {{71, 2, 0}};
// An executable image for a 32-bit machine: characteristics 0x0002 and 0x0100.
constexpr HeaderCondition kExecutable32[] = {{37, 7, 0x0102}};
// 6978: a 32-bit image with at least one section (the check starts at the
// first section's raw data).
constexpr HeaderCondition kXorLoopImage[] = {{37, 7, 0x0102}, {32, 6, 1}};
// 7378: a 32-bit image with an entry point (the check follows the start-up code).
constexpr HeaderCondition kEncodedBlockImage[] = {{37, 7, 0x0102}, {44, 2, 0}};
// The records whose checks never confirm carry the remaining header fields
// of the table, each with a bound that any ordinary 32-bit image meets, so
// that they select without deciding.
constexpr HeaderCondition kResourceImage[] = {{37, 7, 0x0102}, {72, 2, 0}, {73, 6, 0x10}};
// Equal lower and upper bounds leave one accepted SizeOfCode, 0x2000 (8192). A value of 0x2200
// passes the first and fails the second.
constexpr HeaderCondition kExactCodeSize[] = {{37, 7, 0x0102}, {41, 6, 0x2000}, {41, 5, 0x2000}};
// Field 33 is TimeDateStamp; images whose stamp was zeroed are left out.
constexpr HeaderCondition kStampedImage[] = {{37, 7, 0x0102}, {33, 2, 0}};
// SectionAlignment of at least one 4 KiB page and FileAlignment of at least 512 bytes, the usual
// values of linkers. Images built with a smaller alignment, as some drivers are, drop out here.
constexpr HeaderCondition kAlignedImage[] = {{37, 7, 0x0102}, {48, 6, 0x1000}, {49, 6, 0x200}};
// Fields 50 and 51 are the major and minor operating system version, 54 and 55 those of the
// subsystem. Major and minor are tested separately, not as one number: 6.1 passes since 6 is at
// least 4 and 1 is at most 10, while 3.51 fails on both parts.
constexpr HeaderCondition kVersionedImage[] = {
    {37, 7, 0x0102}, {50, 6, 4}, {51, 5, 10}, {54, 6, 4}, {55, 5, 10}};
// Field 57 is SizeOfImage, at least one page here. Field 61 is DllCharacteristics, 16 bits wide,
// so the last entry excludes just the value with every bit set.
constexpr HeaderCondition kSizedImage[] = {{37, 7, 0x0102}, {57, 6, 0x1000}, {61, 2, 0xFFFF}};
// Tests the size of the debug directory, not its address, so a directory entry with an address but
// size 0 does not select the image.
constexpr HeaderCondition kDebugImage[] = {{37, 7, 0x0102}, {81, 2, 0}};
// The same test for the TLS directory: its size must not be 0.
constexpr HeaderCondition kTlsImage[] = {{37, 7, 0x0102}, {87, 2, 0}};
// Fields 100, 101 and 103 are values the engine derives and do not stand in the header. The bound
// on 103 is 0x200 here, lower than the 0x800 that k10124Header sets on the same field.
constexpr HeaderCondition kAppendedImage[] = {
    {37, 7, 0x0102}, {100, 6, 0x400}, {101, 2, 0}, {103, 6, 0x200}};
// 0xE9 at entry byte 4 (id 132): a jump behind a four-byte start.
constexpr HeaderCondition kEntryJump[] = {{37, 7, 0x0102}, {102, 2, 0}, {132, 1, 0xE9}};
// With id 132 standing for entry byte 4, a byte's offset is its id less 128. These entries
// therefore want the second and third bytes at the entry point, offsets 1 and 2, to be other than
// 0.
constexpr HeaderCondition kEntryBytes[] = {{37, 7, 0x0102}, {129, 2, 0}, {130, 2, 0}};
// By the same count, ids 145, 150 and 197 are entry bytes 17, 22 and 69. All three must be other
// than 0, which leaves out an entry point followed by zero filling at those places.
constexpr HeaderCondition kLongEntryCode[] = {
    {37, 7, 0x0102}, {145, 2, 0}, {150, 2, 0}, {197, 2, 0}};
// The first section mapped at or above 0x1000 with some virtual size.
constexpr SectionCondition kMappedSection[] = {{0, 1, 6, 1}, {0, 2, 6, 0x1000}};
// Selectors 606 and 610 appear in two records with ".text" and code
// characteristics and in one record with ".rsrc"; we carry them on records
// whose checks never confirm, so that they select without deciding.
constexpr SectionCondition kEntryCodeSection[] = {{kSelectorEngine606, 9, 7, 0x60000020}};
// Goes with kEntryCodeSection in 10064 and 10065: both use one selector, so name and
// characteristics are asked of the same section. The characteristics 0x60000020 are the code,
// execute and read bits. Those two rows have equal conditions throughout and select the same
// files.
constexpr SectionNameCondition kEntryTextName[] = {{kSelectorEngine606, 1, ".text"}};
// Used by 10066 beside kResourceImage, which asks for a resource directory of at least 0x10 bytes,
// the size of one resource directory header.
constexpr SectionNameCondition kResourceSectionName[] = {{kSelectorEngine610, 1, ".rsrc"}};

// ---- Content patterns (the bytes are ours: placeholders) ----

// A placeholder pattern: the stem cut to n bytes, padded with '.', stored
// encoded (each byte raised by kPatternDecrement, modulo 256).
template <size_t N>
constexpr std::array<uint8_t, N> EncodedPlaceholder(const char* stem) {
  // Starts zeroed so that every element is defined; the two loops below then overwrite all N of
  // them, so no zero is left in the result.
  std::array<uint8_t, N> out{};
  // Shared by both loops: the padding goes on at the position where the stem ended.
  size_t i = 0;
  // Stops at N or at the stem's closing zero, whichever comes first, and never stores that zero.
  // The sum is an int and the cast brings it back to a byte: '1' is 0x31 and becomes 0x6E, '/' is
  // 0x2F and becomes 0x6C.
  for (; i < N && stem[i]; ++i) out[i] = static_cast<uint8_t>(stem[i] + kPatternDecrement);
  // Writes '.' as 0x6B (0x2E + 0x3D). It does nothing when the stem filled the array:
  // "10119/placeholder" has 17 characters, so a 9-byte pattern is cut to "10119/pla" and gets no
  // padding, while a 23-byte one gets six dots.
  for (; i < N; ++i) out[i] = static_cast<uint8_t>('.' + kPatternDecrement);
  // Returned by value, so each pattern variable owns its bytes. The function is constexpr and its
  // arguments are constants, so the variables are filled by constant initialisation, before any
  // start-up code runs, and the decoding pass cannot meet them half built.
  return out;
}

// Decoded in place at start-up, hence not const.
std::array<uint8_t, 39> pattern10114a = EncodedPlaceholder<39>("10114/placeholder/1");
// The stem has 19 characters, so one padding byte is added. The size in the template argument must
// equal the array's size, and the length column of k10114Patterns repeats it by hand.
std::array<uint8_t, 20> pattern10114b = EncodedPlaceholder<20>("10114/placeholder/2");
// As long as pattern10114a, and differing from it in the last stem character alone, so both are
// filled up with 20 padding bytes.
std::array<uint8_t, 39> pattern10114c = EncodedPlaceholder<39>("10114/placeholder/3");
// 19 stem characters and 5 padding bytes. This is the pattern whose row sets match0 to 0x1008; the
// other three of record 10114 have 0 there.
std::array<uint8_t, 24> pattern10114d = EncodedPlaceholder<24>("10114/placeholder/4");
// Both of 10119's patterns sit at the same place; the shorter placeholder is
// the head of the longer, so that one file can carry both.
std::array<uint8_t, 9> pattern10119a = EncodedPlaceholder<9>("10119/placeholder");
// The stem's 17 characters and six padding bytes. The encoding works byte by byte, so the first
// nine bytes equal pattern10119a both before and after decoding. They are still two arrays, each
// with bytes of its own, so that lowering one leaves the other as it was.
std::array<uint8_t, 23> pattern10119b = EncodedPlaceholder<23>("10119/placeholder");

// {match0, match4, match8, match12, bytes, length, byte21, byte22,
//  word23, byte25, byte26, byte27, tail}. Fixed: the lengths, match0, word23,
// byte26 and byte27; ours: byte21 (0x0D or 0), 0x0D where byte27 is 3.
constexpr ContentPattern k10114Patterns[] = {
    {0, 0, 0, 0, pattern10114a.data(), 39, 0x0D, 0, 0x1AF5, 0, 0x11, 3, {}},
    {0, 0, 0, 0, pattern10114b.data(), 20, 0x0D, 0, 0x1B80, 0, 0x11, 3, {}},
    {0, 0, 0, 0, pattern10114c.data(), 39, 0x0D, 0, 0x1B50, 0, 0x11, 3, {}},
    {0x1008, 0, 0, 0, pattern10114d.data(), 24, 0, 0, 0x06A5, 0, 0x11, 0, {}},
};
// Both rows have 0x30 in word23, whereas the four rows of 10114 each have a value of their own
// there. The lengths 9 and 23 must follow the array sizes above; a larger number would reach past
// the array. Record 10119 is the only row with both patterns and a check function, so its patterns
// come on top of the import digest.
constexpr ContentPattern k10119Patterns[] = {
    {0, 0, 0, 0, pattern10119a.data(), 9, 0, 0, 0x30, 0, 0x11, 0, {}},
    {0, 0, 0, 0, pattern10119b.data(), 23, 0, 0, 0x30, 0, 0x11, 0, {}},
};

// ---- The table ----

constexpr RecordRow kRecordRows[] = {
    //         id     name                             header                sections           names                 patterns        parameter 1         check
    /*   1 */ {7463,  "AdWare.QkSee.PB4",              kExecutable32,        {},                {},                   {},             kParameterNone,     kNoVerdictCheck7463},
    /*   2 */ {6648,  "PUA.DigiCertificate.DC",        kHasCertificateTable, {},                {},                   {},             kCertificateWindow, kPublisherCheck},
    /*   3 */ {6649,  "PUA.DigiCertificate.DC",        kHasCertificateTable, {},                {},                   {},             kCertificateTable,  kCertificateCheck},
    /*   4 */ {6978,  "TrojanPWS.Zbot.AC3",            kXorLoopImage,        {},                {},                   {},             kParameterOne,      kXorLoopCheck},
    /*   5 */ {7378,  "Trojan.Zbot.RF4",               kEncodedBlockImage,   {},                {},                   {},             kParameterOne,      kEncodedBlockCheck},
    /*   6 */ {7422,  "W32.Expiro.CO",                 k7422Header,          k7422Sections,     {},                   {},             kInfectorParameter, kInfectorEntryCheck},
    /*   7 */ {10001, "TrojanSpy.Ursnif.IM4",          k10001Header,         k10001Sections,    k10001Names,          {},             kParameterOne,      kImportDigestCheck},
    /*   8 */ {10002, "Adware.Pirrit.IM5",             kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*   9 */ {10003, "Ransom.Sarento.IM8",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  10 */ {10004, "Trojan.Gatak.IM3",              kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  11 */ {10005, "TrojanClicker.Ellell.IM4",      kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  12 */ {10006, "TrojanPWS.Zbot.IM5",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  13 */ {10007, "Trojan.Bagsu.IM10",             kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  14 */ {10008, "Worm.Copali.IM6",               kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  15 */ {10009, "Trojan.Adduser.IM4",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  16 */ {10010, "BrowserModifier.Diplugem.IM6",  kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  17 */ {10011, "TrojanSpy.Gucotut.IM4",         kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  18 */ {10013, "Trojan.Bagsu.IM10",             kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  19 */ {10014, "Worm.Gamarue.IM4",              kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  20 */ {10015, "Trojan.Zonsterarch.IM10",       kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  21 */ {10016, "Worm.Gamarue.IM3",              kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  22 */ {10017, "Trojan.Dorv.IM6",               kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  23 */ {10018, "Trojan.Vundo.IM4",              kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  24 */ {10019, "Trojan.Dorv.IM3",               kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  25 */ {10020, "Trojan.Dorv.IM5",               kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  26 */ {10021, "Rogue.Winwebsec.IM5",           kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  27 */ {10022, "Trojan.Bancteian.IM10",         kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  28 */ {10023, "TrojanPWS.Zbot.IM4",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  29 */ {10024, "Adware.Putalol.IM5",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  30 */ {10025, "TrojanPWS.Zbot.IM3",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  31 */ {10026, "Backdoor.Simda.IM3",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  32 */ {10027, "Backdoor.Simda.IM5",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  33 */ {10028, "Trojan.Bagsu.IM9",              kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  34 */ {10029, "TrojanDownloader.Tinub.IM3",    kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  35 */ {10030, "Trojan.Redosdru.IM7",           kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  36 */ {10031, "TrojanDownloader.Ogimant.IM6",  kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  37 */ {10032, "Ransom.Urausy.IM4",             kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  38 */ {10033, "TrojanDropper.Cuegoe.IM5",      kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  39 */ {10034, "Trojan.Bagsu.IM6",              kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  40 */ {10035, "TrojanSpy.Banker.IM9",          kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  41 */ {10036, "TrojanPWS.Zbot.IM6",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  42 */ {10037, "Trojan.Dorv.IM9",               kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  43 */ {10038, "Ransom.Urausy.IM4",             kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  44 */ {10039, "Trojan.Dorv.IM10",              kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  45 */ {10040, "Trojan.Startpage.IM6",          kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  46 */ {10041, "Trojan.Dorv.IM15",              kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  47 */ {10042, "BrowserModifier.Shopperz.IM7",  kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  48 */ {10043, "Trojan.Skeeyah.IM9",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  49 */ {10044, "Trojan.Vundo.IM4",              kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  50 */ {10045, "Worm.Nuj.IM6",                  kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  51 */ {10046, "TrojanDropper.Gepys.IM6",       kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  52 */ {10047, "Adware.AddLyrics.IM5",          kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  53 */ {10048, "HackTool.Sileco.IM3",           kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  54 */ {10049, "BrowserModifier.Diplugem.IM6",  kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  55 */ {10050, "Backdoor.Simda.IM3",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  56 */ {10051, "BrowserModifier.Diplugem.IM4",  kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  57 */ {10052, "TrojanDropper.Bunitu.IM6",      kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  58 */ {10053, "Worm.Vobfus.IM4",               kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  59 */ {10054, "TrojanPWS.Zbot.IM6",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  60 */ {10055, "TrojanClicker.Wimg.IM3",        kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  61 */ {10056, "Backdoor.Simda.IM5",            kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  62 */ {10057, "Worm.Mira.IM6",                 kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  63 */ {10058, "Worm.Rebhip.IM3",               kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  64 */ {10059, "BrowserModifier.Diplugem.IM5",  kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  65 */ {10060, "Worm.Fadok.IM5",                kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  66 */ {10061, "Adware.Pirrit.IM5",             kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  67 */ {10062, "Trojan.Lethic.IM4",             kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  68 */ {10063, "Trojan.Bagsu.IM4",              kImportImage,         {},                {},                   {},             kParameterOne,      kImportDigestCheck},
    /*  69 */ {10064, "TrojanDownloader.Zlob.MUE.AP5", kExecutable32,        kEntryCodeSection, kEntryTextName,       {},             kParameterOne,      kNoVerdictCheck},
    /*  70 */ {10065, "Downldr.Freepds.MUE.AP5",       kExecutable32,        kEntryCodeSection, kEntryTextName,       {},             kParameterOne,      kNoVerdictCheck},
    /*  71 */ {10066, "TrjDwnldr.QQHelper.MUE.AP4",    kResourceImage,       {},                kResourceSectionName, {},             kParameterOne,      kNoVerdictCheck},
    /*  72 */ {10067, "TrjDnldr.Small.MUE.AP5",        kExactCodeSize,       {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  73 */ {10068, "TrjDnldr.Yafive.MUE.AP4",       kStampedImage,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  74 */ {10069, "Trojan.Vobfus.MUE.AP9",         kAlignedImage,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  75 */ {10070, "Trojan.Danglo.MUE.AP4",         kVersionedImage,      {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  76 */ {10071, "TrjDropper.Sysn.MUE.AP5",       kSizedImage,          {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  77 */ {10072, "TrjDnldr.Small.MUE.AP8",        kDebugImage,          {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  78 */ {10073, "PWS.Lmir.MUE.AP3",              kTlsImage,            {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  79 */ {10074, "AdWare.Kraddare.MUE.AP5",       kAppendedImage,       {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  80 */ {10075, "Trojan.Danglo.MUE.AP5",         kEntryJump,           {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  81 */ {10076, "TrjDnldr.Lerspeng.MUE.AP5",     kEntryBytes,          {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  82 */ {10077, "Trojan.Dynamer.MUE.AP3",        kLongEntryCode,       {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  83 */ {10078, "Backdoor.Kanav.MUE.AP3",        kExecutable32,        kMappedSection,    {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  84 */ {10079, "Trojan.Startpage.MUE.AP8",      kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  85 */ {10080, "Trojan.Startpage.MUE.AP4",      kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  86 */ {10081, "TrjDnldr.Dogrobot.MUE.AP4",     kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  87 */ {10082, "TrjDnldr.Leodon.MUE.AP8",       kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  88 */ {10083, "TrjDnldr.Small.MUE.AP6",        kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  89 */ {10084, "Trojan.Dynamer.MUE.AP3",        kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  90 */ {10085, "Trojan.Badur.MUE.AP5",          kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  91 */ {10086, "MonTool.KylgrOnl.MUE.AP4",      kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  92 */ {10087, "Trojan.Sisproc.MUE.AP5",        kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  93 */ {10088, "PUA.ZaxarGames.MUE.AP5",        kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  94 */ {10089, "Trojan.JackServn.MUE.AP5",      kExecutable32,        {},                {},                   {},             kParameterNone,     kNoVerdictCheck10089},
    /*  95 */ {10090, "TrjDnldr.Popal.MUE.AP5",        kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  96 */ {10091, "TrjnDwnldr.Agent.MUE.AP9",      kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  97 */ {10092, "TrjDnldr.Small.MUE.AP3",        kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  98 */ {10093, "Adware.Symmi.MUE.AP4",          kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /*  99 */ {10094, "AdWare.SevenInst.MUE.AP6",      kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 100 */ {10095, "TrjDnldr.Small.MUE.AP4",        kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 101 */ {10096, "Trojan.Reconyc.MUE.AP3",        kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 102 */ {10097, "Trojan.Redosdru.MUE.AP3",       kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 103 */ {10098, "TrjDnldr.Dluca.MUE.AP2",        kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 104 */ {10099, "TrjDwnldr.Small.MUE.AP11",      kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 105 */ {10100, "Adware.iBryte.MUE.AP4",         kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 106 */ {10101, "Adware.iBryte.MUE.AP4",         kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 107 */ {10102, "TrjnDwnldr.Zusy.MUE.AP8",       kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 108 */ {10103, "Trojan.Redosdru.MUE.AP6",       kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 109 */ {10104, "TrjDnldr.Banload.MUE.AP2",      kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 110 */ {10105, "TrjDnldr.Zegost.MUE.AP4",       kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 111 */ {10106, "Trojan.Skeeyah.MUE.AP4",        kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 112 */ {10107, "TrjnDwnldr.Symmi.MUE.AP3",      kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 113 */ {10108, "Trojan.Danglo.MUE.AP8",         kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 114 */ {10109, "TrojanDownloader.Zlob.MUE.AP4", kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 115 */ {10110, "TrjDnldr.Tearspear.MUE.AP8",    kExecutable32,        {},                {},                   {},             kParameterOne,      kNoVerdictCheck},
    /* 116 */ {10112, "Ransomware.Generic.PBA112",     kExecutable32,        {},                {},                   {},             kParameterNone,     kNoVerdictCheck10112},
    /* 117 */ {10114, "TrojanDownloader.Esaprof.A114", kExecutable32,        {},                {},                   k10114Patterns, kParameterNone,     kNoCheck},
    /* 118 */ {10115, "Adware.BrowseFox.IM5",          kImportImage,         {},                {},                   {},             kParameterNone,     kImportDigestCheck},
    /* 119 */ {10116, "Trojan.Diztakun.IM4",           kImportImage,         {},                {},                   {},             kParameterNone,     kImportDigestCheck},
    /* 120 */ {10117, "PUA.Perion.IM7",                kImportImage,         {},                {},                   {},             kParameterNone,     kImportDigestCheck},
    /* 121 */ {10118, "PUA.Agent.IM7",                 kImportImage,         {},                {},                   {},             kParameterNone,     kImportDigestCheck},
    /* 122 */ {10119, "Adware.Linkury.IM5",            kImportImage,         {},                {},                   k10119Patterns, kParameterNone,     kImportDigestCheck},
    /* 123 */ {10120, "Adware.DealPly.IM8",            kImportImage,         {},                {},                   {},             kParameterNone,     kImportDigestCheck},
    /* 124 */ {10121, "BrowserModifier.Diplugem.IM5",  kImportImage,         {},                {},                   {},             kParameterNone,     kImportDigestCheck},
    /* 125 */ {10122, "Trojan.C2Lop.IM4",              kImportImage,         {},                {},                   {},             kParameterNone,     kImportDigestCheck},
    /* 126 */ {10124, "PUA.DigiCertificate.DC",        k10124Header,         {},                {},                   {},             kCertificateWindow, kCodeSigningCheck},
};

}  // namespace
