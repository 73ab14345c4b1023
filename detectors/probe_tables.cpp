// The two probe-table entries, 29 and 30. Each row names a build by three
// header values and says where that build keeps its AutoIt script block,
// relative to the end of the file, the last raw section or a named section.
// After the header profile the detector probes 256 bytes at the place of
// every row that fits, in table order; the first probe that shows the
// marker accepts the file.
#include <iterator>

#include "detectors/catalogue.h"
#include "detectors/probes.h"
#include "frame/le.h"
#include "peio/pe_layout.h"

namespace {

using enum Field;

// Where a row probes.
enum ProbeBase : uint32_t {
  kFromFileEnd = 0,      // size - Delta
  kLastRawStart = 1,     // the last raw section's PointerToRawData
  kLastRawEnd = 2,       // ... + its SizeOfRawData
  kNamedStart = 3,       // the named section's PointerToRawData
  kNamedEnd = 4,         // ... + its SizeOfRawData
};
// The numeric order matters: SignAllowed accepts all three values with sign <= kMinus, so kMinus
// has to stay the largest.
enum ProbeSign : uint32_t { kNoDelta = 0, kPlus = 1, kMinus = 2 };

// The first three fields are tests on the header and the rest describe a place to probe. Because 0
// is the wildcard, a row cannot demand that one of these header values be zero.
struct ProbeRow {
  uint32_t SizeOfCode;             // 0 matches any value
  uint32_t SizeOfInitializedData;  // 0 matches any value
  uint32_t ResourceRva;            // Resource.VirtualAddress; 0 matches any value
  uint32_t Base;
  uint32_t Sign;
  uint32_t Delta;
  // A name of exactly eight characters fills the field and leaves no terminating zero, so readers
  // must stop at eight bytes, as RowOffset does when it copies the name out.
  char SectionName[8];  // zero padded; bases 3 and 4
};
// Six four-byte numbers plus eight name bytes make 32, so there is no padding. Adding a field or
// widening the name breaks this check.
static_assert(sizeof(ProbeRow) == 32);

// Describes the place while a table is being written, with the section name still a pointer.
// MakeRow reads name[0] for each row, so name must point to a string and must not be null, even
// for bases that use no section.
struct Where {
  uint32_t base;
  uint32_t sign;
  uint32_t delta;
  const char* name;
};
// The place moves with the file size. With a size of 0x100000, SizeMinus(0x71BDC) gives 0x100000 -
// 0x71BDC = 0x8E424.
constexpr Where SizeMinus(uint32_t d) { return {kFromFileEnd, kMinus, d, ""}; }
// Gives the same offset as LastPtrPlus(0x0), which some rows use instead; the two differ just in
// the sign that is stored.
constexpr Where LastPtr() { return {kLastRawStart, kNoDelta, 0, ""}; }
constexpr Where LastPtrPlus(uint32_t d) { return {kLastRawStart, kPlus, d, ""}; }
constexpr Where LastPtrMinus(uint32_t d) { return {kLastRawStart, kMinus, d, ""}; }
// Lands beyond the raw data of the last section. With PointerToRawData 0x400 and SizeOfRawData
// 0xA000, LastEndPlus(0x1000) gives 0xB400.
constexpr Where LastEndPlus(uint32_t d) { return {kLastRawEnd, kPlus, d, ""}; }
constexpr Where SectionPtrPlus(const char* name, uint32_t d) { return {kNamedStart, kPlus, d, name}; }
constexpr Where SectionPtrMinus(const char* name, uint32_t d) {
  return {kNamedStart, kMinus, d, name};
}
constexpr Where SectionEndPlus(const char* name, uint32_t d) { return {kNamedEnd, kPlus, d, name}; }

// The form in which the rows are typed. Its first three members have the same type and are filled
// by position, so two swapped columns still compile and simply make a row that fits other files.
struct RowText {
  uint32_t sizeOfCode;
  uint32_t sizeOfInitializedData;
  uint32_t resourceRva;
  Where where;
};
// Flattens a typed row into the fixed-size form, copying the characters of the section name so
// that the finished row holds no pointer.
constexpr ProbeRow MakeRow(const RowText& t) {
  ProbeRow row{t.sizeOfCode, t.sizeOfInitializedData, t.resourceRva, t.where.base,
               t.where.sign, t.where.delta, {}};
  // Stops at the terminator or after eight characters, whichever comes first, so a longer name is
  // cut without a compile error. The name ".rsrc" fills five bytes, and the other three keep the
  // zeros from the initialiser above.
  for (uint32_t i = 0; i < 8 && t.where.name[i]; ++i) row.SectionName[i] = t.where.name[i];
  return row;
}
// A function cannot return a bare array, so the rows are wrapped in a struct that MakeTable can
// return by value.
template <size_t N>
struct ProbeTable {
  ProbeRow rows[N];
};
// N comes from the typed array, so the finished table has exactly one row for each typed row, in
// the same order.
template <size_t N>
constexpr ProbeTable<N> MakeTable(const RowText (&text)[N]) {
  ProbeTable<N> table{};
  for (size_t i = 0; i < N; ++i) table.rows[i] = MakeRow(text[i]);
  return table;
}

// The signs each base allows.
constexpr bool SignAllowed(uint32_t base, uint32_t sign) {
  switch (base) {
    // Going forward from the end of the file, or staying there, would leave no room for the
    // 256-byte probe, so subtraction is the sole choice.
    case kFromFileEnd: return sign == kMinus;
    case kLastRawStart:
    // Covers no delta, plus and minus at once, and still refuses a number outside ProbeSign.
    case kNamedStart: return sign <= kMinus;
    case kLastRawEnd:
    // The end bases need a stated direction. A probe exactly at the end of a section would be
    // written as plus with a delta of 0.
    case kNamedEnd: return sign == kPlus || sign == kMinus;
    default: return false;
  }
}
// Evaluated by the static_asserts below the tables, so a row with a wrong base, sign or name stops
// the build.
template <size_t N>
constexpr bool RowsWellFormed(const ProbeTable<N>& table) {
  for (const ProbeRow& row : table.rows) {
    if (!SignAllowed(row.Base, row.Sign)) return false;
    bool named = row.Base == kNamedStart || row.Base == kNamedEnd;
    // Works in both directions: a named base without a name fails, and so does a name attached to
    // a base that would never read it.
    if (named != (row.SectionName[0] != 0)) return false;
  }
  return true;
}

// ---- entry 29 ----
constexpr RowText kEntry29Text[] = {
    //        SizeOfCode SizeOfInitializedData ResourceRva  X
    /*   1 */ {0x3F000, 0xA000, 0xB0000, SectionPtrPlus("UPX0", 0x48A00)},
    /*   2 */ {0, 0x3A000, 0x94000, SectionPtrPlus("UPX0", 0x4D000)},
    /*   3 */ {0x34000, 0x40000, 0xB0000, SectionPtrPlus(".rsrc", 0x7C00)},
    /*   4 */ {0x56000, 0x4000, 0xB3000, SectionPtrPlus(".rsrc", 0x4000)},
    /*   5 */ {0x80800, 0x1DC00, 0xAB000, SectionPtrPlus(".rsrc", 0x13800)},
    /*   6 */ {0x56000, 0x4000, 0xB3000, LastPtrPlus(0xF000)},
    /*   7 */ {0x38000, 0x6000, 0x98000, LastEndPlus(0x1000)},
    /*   8 */ {0x38000, 0x6000, 0x98000, LastEndPlus(0x12000)},
    /*   9 */ {0x73000, 0x46E00, 0x9D000, SectionPtrPlus(".rsrc", 0xA3E00)},
    /*  10 */ {0x73000, 0x46E00, 0x9D000, SizeMinus(0x71BDC)},
    /*  11 */ {0x66000, 0x1A400, 0x8D000, LastPtrMinus(0x11E00)},
    /*  12 */ {0x66000, 0x2E600, 0x8D000, LastPtrPlus(0x18400)},
    /*  13 */ {0x66000, 0x2E600, 0x8D000, LastPtrPlus(0x9400)},
    /*  14 */ {0x23000, 0x3E000, 0x98000, SectionPtrPlus(".rsrc", 0x5600)},
    /*  15 */ {0xB4000, 0x6000, 0x98000, SectionPtrPlus(".rsrc", 0x16600)},
    /*  16 */ {0x6C200, 0x22A00, 0x8F000, SectionPtrPlus(".rsrc", 0x7B000)},
    /*  17 */ {0x71A00, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x175A00)},
    /*  18 */ {0x5000, 0x44000, 0x9000, SectionPtrPlus(".rsrc", 0x85200)},
    /*  19 */ {0x65200, 0x2FE00, 0x8F000, SectionPtrPlus(".rsrc", 0x35000)},
    /*  20 */ {0x65200, 0x22DE00, 0x28D000, SectionPtrPlus(".rsrc", 0x35000)},
    /*  21 */ {0xD4000, 0x46E00, 0x9D000, LastPtr()},
    /*  22 */ {0, 0x46E00, 0x9D000, LastPtrPlus(0x11E00)},
    /*  23 */ {0x65200, 0x3D200, 0x8F000, LastPtr()},
    /*  24 */ {0x65200, 0x3D200, 0x8F000, SizeMinus(0x8000)},
    /*  25 */ {0x65200, 0x3D200, 0x8F000, LastEndPlus(0xF000)},
    /*  26 */ {0x65200, 0x3D200, 0x8F000, LastEndPlus(0x6000)},
    /*  27 */ {0x65200, 0x3D200, 0x8F000, LastEndPlus(0x1E000)},
    /*  28 */ {0x65200, 0x2FE00, 0x8F000, LastPtrPlus(0x35000)},
    /*  29 */ {0x65200, 0x22A00, 0x8F000, SizeMinus(0x71BDC)},
    /*  30 */ {0x5E200, 0x22A00, 0x8F000, SizeMinus(0x71C00)},
    /*  31 */ {0x65200, 0x2FE00, 0x8F000, SizeMinus(0x151200)},
    /*  32 */ {0x65200, 0x2FE00, 0x8F000, SizeMinus(0x16A200)},
    /*  33 */ {0x65200, 0x2FE00, 0x8F000, SizeMinus(0x183200)},
    /*  34 */ {0x65200, 0x3D200, 0x8F000, LastPtrPlus(0x9600)},
    /*  35 */ {0x65200, 0x2FE00, 0, LastPtrPlus(0x49000)},
    /*  36 */ {0x65200, 0x3D200, 0x8F000, LastPtrPlus(0x1B000)},
    /*  37 */ {0x65200, 0x22A00, 0x8F000, SectionPtrPlus(".rsrc", 0x11E00)},
    /*  38 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x15A00)},
    /*  39 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x26A00)},
    /*  40 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x2B000)},
    /*  41 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x31000)},
    /*  42 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x40000)},
    /*  43 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x42000)},
    /*  44 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x51000)},
    /*  45 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x5B000)},
    /*  46 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x5DA00)},
    /*  47 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x86000)},
    /*  48 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0xF0000)},
    /*  49 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x218200)},
    /*  50 */ {0x65200, 0, 0x8F000, SectionPtrPlus(".rsrc", 0x3BC00)},
    /*  51 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x33000)},
    /*  52 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x26000)},
    /*  53 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x21000)},
    /*  54 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x14FFE)},
    /*  55 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x5FA00)},
    /*  56 */ {0x65200, 0xCEC00, 0x8F000, SectionPtrPlus(".penask", 0x33000)},
    /*  57 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x35000)},
    /*  58 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x19000)},
    /*  59 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x20FA00)},
    /*  60 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x48000)},
    /*  61 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x347200)},
    /*  62 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x358200)},
    /*  63 */ {0x65200, 0x3D200, 0x8F000, SectionPtrPlus(".penask", 0x39000)},
    /*  64 */ {0x5E200, 0x22A00, 0x8F000, SectionPtrPlus(".rsrc", 0x9DE00)},
    /*  65 */ {0x5E200, 0x22A00, 0x8F000, SectionPtrPlus(".rsrc", 0xAEE00)},
    /*  66 */ {0x5E200, 0x22A00, 0x8F000, SectionPtrPlus(".rsrc", 0xB1E00)},
    /*  67 */ {0x37000, 0x2000, 0x96000, SectionPtrPlus(".rsrc", 0x2000)},
    /*  68 */ {0x65200, 0x2FE00, 0, SectionPtrPlus(".rsrc", 0x49000)},
    /*  69 */ {0x30000, 0x6000, 0x98000, LastPtrPlus(0x0)},
    /*  70 */ {0x38000, 0x6000, 0x98000, LastPtrMinus(0x3C00)},
    /*  71 */ {0x38000, 0x6000, 0x98000, LastPtrPlus(0x21000)},
    /*  72 */ {0x38000, 0x6000, 0x98000, LastEndPlus(0x3000)},
    /*  73 */ {0x38000, 0x6000, 0x98000, SectionPtrPlus(".rsrc", 0x5600)},
    /*  74 */ {0x38000, 0x6000, 0x98000, SectionPtrPlus(".rsrc", 0x7000)},
    /*  75 */ {0x38000, 0x6000, 0x98000, SectionPtrPlus(".rsrc", 0x9000)},
    /*  76 */ {0x38000, 0x6000, 0x98000, SectionPtrPlus(".rsrc", 0x9600)},
    /*  77 */ {0x38000, 0x6000, 0x98000, SectionEndPlus(".rsrc", 0xF000)},
    /*  78 */ {0x38000, 0x6000, 0x98000, SectionPtrPlus(".rsrc", 0x16600)},
    /*  79 */ {0x38000, 0x6000, 0x98000, SectionPtrPlus(".rsrc", 0x17600)},
    /*  80 */ {0x38000, 0x6000, 0x98000, SectionPtrPlus(".rsrc", 0x19600)},
    /*  81 */ {0, 0x6000, 0x98000, SectionPtrPlus(".rsrc", 0x5600)},
    /*  82 */ {0, 0x50000, 0xA9000, SizeMinus(0x1B43)},
    /*  83 */ {0, 0x50000, 0xA9000, LastEndPlus(0xF000)},
    /*  84 */ {0, 0x50000, 0xA9000, SizeMinus(0x10B43)},
    /*  85 */ {0, 0x50000, 0xA9000, SizeMinus(0x11B43)},
    /*  86 */ {0, 0x50000, 0xA9000, SizeMinus(0x12B43)},
    /*  87 */ {0, 0x50000, 0xA9000, SizeMinus(0x23B43)},
    /*  88 */ {0, 0x50000, 0xA9000, SizeMinus(0x2BB43)},
    /*  89 */ {0, 0x50000, 0xA9000, SizeMinus(0xEFB43)},
    /*  90 */ {0, 0x50000, 0xA9000, SizeMinus(0x123B43)},
    /*  91 */ {0, 0x50000, 0xA9000, SectionPtrPlus(".rsrc", 0x28200)},
    /*  92 */ {0, 0x3D200, 0x8F000, LastPtrMinus(0x4BA00)},
    /*  93 */ {0, 0x3E000, 0x98000, SectionPtrPlus(".rsrc", 0x17000)},
    /*  94 */ {0, 0x3E000, 0x98000, SectionPtrPlus(".rsrc", 0x26600)},
    /*  95 */ {0, 0x3E000, 0x98000, SectionPtrPlus(".rsrc", 0x29600)},
    /*  96 */ {0, 0x3E000, 0x98000, SectionPtrPlus(".rsrc", 0x63600)},
    /*  97 */ {0, 0x3E000, 0x98000, LastEndPlus(0x3000)},
    /*  98 */ {0, 0x3E000, 0x98000, LastEndPlus(0x11000)},
    /*  99 */ {0, 0x3E000, 0x98000, SectionPtrPlus(".RUPX1", 0x11000)},
    /* 100 */ {0x71400, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x5DA00)},
    /* 101 */ {0x71A00, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x5DA00)},
    /* 102 */ {0x74800, 0x3FC00, 0x9F000, SizeMinus(0x137200)},
    /* 103 */ {0x74800, 0x3FC00, 0x9F000, SizeMinus(0x151200)},
    /* 104 */ {0x74800, 0x3FC00, 0x9F000, SizeMinus(0x16A200)},
    /* 105 */ {0x74800, 0x3FC00, 0x9F000, SizeMinus(0x16BCD6)},
    /* 106 */ {0x74800, 0x3FC00, 0x9F000, SizeMinus(0x17B200)},
    /* 107 */ {0x74800, 0x3FC00, 0x9F000, SizeMinus(0x17B400)},
    /* 108 */ {0x74800, 0x3FC00, 0x9F000, SizeMinus(0x18C400)},
    /* 109 */ {0x74800, 0x3FC00, 0x9F000, SectionPtrPlus(".rsrc", 0x20AC00)},
    /* 110 */ {0x77A00, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x175A00)},
    /* 111 */ {0xA2200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x15A00)},
    /* 112 */ {0xA9200, 0x3D200, 0x8F000, SectionPtrPlus(".rsrc", 0x40000)},
    /* 113 */ {0xE3200, 0x2FE00, 0, SectionPtrPlus(".rsrc", 0x49000)},
    /* 114 */ {0x65200, 0x22A00, 0x8F000, SectionPtrPlus(".rrdata", 0x69200)},
    /* 115 */ {0x65200, 0x22A00, 0x8F000, SectionPtrPlus(".rrdata", 0x5A200)},
    /* 116 */ {0x74800, 0x3FC00, 0x9F000, LastEndPlus(0x12A400)},
    /* 117 */ {0x65200, 0x2FE00, 0, LastPtrPlus(0x35000)},
};
// Built at compile time. Order matters twice: the first probe with a marker sets the reported
// offset, and a fitting row that declines ends the walk before later rows are tried. Rows may
// overlap: with SizeOfCode 0x38000, rows 73 and 81 both fit and probe .rsrc + 0x5600.
constexpr auto kEntry29Rows = MakeTable(kEntry29Text);
// Pins the row count, so a line lost or added by accident is noticed. Change the number together
// with the table and the hand-written row numbers.
static_assert(std::size(kEntry29Rows.rows) == 117);
// Without this check a malformed row would show up at run time, as RowOffset declining each file
// that the row fits.
static_assert(RowsWellFormed(kEntry29Rows));

// ---- entry 30 ----
constexpr RowText kEntry30Text[] = {
    //        SizeOfCode SizeOfInitializedData ResourceRva  X
    /*   1 */ {0x75000, 0x38000, 0x9C000, SectionPtrPlus(".rsrc", 0xCA00)},
    /*   2 */ {0x74800, 0x3FC00, 0x9F000, SectionPtrPlus(".rsrc", 0x210C00)},
    /*   3 */ {0x74800, 0x3FC00, 0x9F000, SectionPtrPlus(".rsrc", 0x21FC00)},
    /*   4 */ {0x74800, 0x3FC00, 0x9F000, SectionPtrPlus(".rsrc", 0x230C00)},
    /*   5 */ {0x74800, 0x3FC00, 0x9F000, SectionPtrPlus(".rsrc", 0x27DC00)},
    /*   6 */ {0x74800, 0x3FC00, 0x9F000, LastEndPlus(0x1E8000)},
    /*   7 */ {0x74800, 0x3FC00, 0x9F000, LastPtrPlus(0x304000)},
    /*   8 */ {0x5000, 0x44000, 0x9000, LastPtrPlus(0x17E00)},
    /*   9 */ {0x10000, 0x3000, 0x13000, SizeMinus(0x2FE0)},
    /*  10 */ {0x3EE00, 0x26A00, 0xA2000, LastEndPlus(0x27600)},
    /*  11 */ {0x7BE00, 0x19800, 0xA2000, LastEndPlus(0x13000)},
    /*  12 */ {0x7BE00, 0x26A00, 0xA2000, LastPtrPlus(0x7000)},
    /*  13 */ {0x7BE00, 0x26A00, 0xA2000, SectionPtrPlus(".rsrc", 0x28600)},
    /*  14 */ {0x7BE00, 0x26A00, 0xA2000, SectionPtrPlus(".rsrc", 0x29600)},
    /*  15 */ {0x7BE00, 0x26A00, 0xA2000, SectionPtrPlus(".rsrc", 0x25600)},
    /*  16 */ {0x7BE00, 0x26C00, 0xA2000, LastPtrMinus(0x2EE00)},
    /*  17 */ {0x7BE00, 0x26A00, 0xA2000, LastPtrPlus(0x600)},
    /*  18 */ {0x7BE00, 0xD1600, 0xA2000, LastPtrPlus(0x11000)},
    /*  19 */ {0x7BE00, 0x35600, 0xA2000, LastPtrPlus(0x0)},
    /*  20 */ {0xC4E00, 0xE9000, 0xB0000, LastPtrPlus(0x16800)},
    /*  21 */ {0x8B800, 0x4CC00, 0xB2000, LastPtrPlus(0x19000)},
    /*  22 */ {0x8B800, 0x4CC00, 0xB2000, LastPtrPlus(0x21000)},
    /*  23 */ {0x8B800, 0x4CC00, 0xB2000, LastPtrPlus(0x2D000)},
    /*  24 */ {0x8B200, 0x19C00, 0xA5000, SectionPtrMinus(".rsrc", 0x66400)},
    /*  25 */ {0x7BE00, 0x26A00, 0xA2000, SizeMinus(0x4200)},
    /*  26 */ {0x7BE00, 0x26C00, 0xA2000, SizeMinus(0x17600)},
    /*  27 */ {0x7BE00, 0xC2A00, 0xA2000, SizeMinus(0x17600)},
    /*  28 */ {0x7BE00, 0x26A00, 0xA2000, LastPtrPlus(0xF000)},
    /*  29 */ {0x7BE00, 0x26A00, 0xA2000, LastPtrPlus(0x22000)},
    /*  30 */ {0x7BE00, 0x26A00, 0xA2000, LastPtrPlus(0x27600)},
    /*  31 */ {0x7BE00, 0x26C00, 0xA2000, LastPtrPlus(0x16800)},
    /*  32 */ {0x7BE00, 0x2D600, 0xA2000, SectionPtrPlus(".rsrc", 0x8C00)},
    /*  33 */ {0x7BE00, 0x26C00, 0xA2000, SectionPtrPlus(".rsrc", 0x16600)},
    /*  34 */ {0x7BE00, 0x26C00, 0xA2000, SectionPtrPlus(".rsrc", 0x16800)},
    /*  35 */ {0x7BE00, 0x26C00, 0xA2000, SectionPtrPlus(".rsrc", 0x27800)},
    /*  36 */ {0x7BE00, 0x26A00, 0xA2000, SectionPtrPlus(".rsrc", 0x16600)},
    /*  37 */ {0x7BE00, 0x26A00, 0xA2000, SectionPtrPlus(".rsrc", 0x16800)},
    /*  38 */ {0x7BE00, 0x26A00, 0xA2000, SectionPtrPlus(".rsrc", 0x26000)},
    /*  39 */ {0x7BE00, 0x26A00, 0xA2000, SectionPtrPlus(".rsrc", 0x27800)},
    /*  40 */ {0x7BE00, 0x29400, 0xA2000, SectionPtrPlus(".rsrc", 0x2000)},
    /*  41 */ {0x7BE00, 0x29400, 0xA2000, SectionPtrPlus(".rsrc", 0x12000)},
    /*  42 */ {0x7BE00, 0x29400, 0xA2000, SectionPtrPlus(".rsrc", 0x19000)},
    /*  43 */ {0x7BE00, 0x29400, 0xA2000, SectionPtrPlus(".rsrc", 0x1B000)},
    /*  44 */ {0x7BE00, 0x12800, 0xA5000, LastPtrPlus(0x22000)},
    /*  45 */ {0x7BE00, 0x12800, 0xA5000, LastPtrPlus(0x28000)},
    /*  46 */ {0x7BE00, 0x12800, 0xA5000, LastPtrPlus(0x29000)},
    /*  47 */ {0x7BE00, 0x12800, 0xA5000, LastPtrPlus(0xD0000)},
    /*  48 */ {0x7BE00, 0x12800, 0xA5000, LastEndPlus(0x1000)},
    /*  49 */ {0x7BE00, 0x12800, 0xA5000, LastEndPlus(0xF2000)},
    /*  50 */ {0x7BE00, 0x12800, 0xA5000, LastEndPlus(0x103000)},
    /*  51 */ {0x7BE00, 0x12800, 0xA5000, LastEndPlus(0x127000)},
    /*  52 */ {0x7BE00, 0x12800, 0xA5000, LastEndPlus(0x138000)},
    /*  53 */ {0x7BE00, 0x12800, 0xA5000, SectionPtrPlus(".rsrc", 0x3000)},
    /*  54 */ {0x7BE00, 0x12800, 0xA5000, SectionPtrPlus(".rsrc", 0x13000)},
    /*  55 */ {0x7BE00, 0x12800, 0xA5000, SectionPtrPlus(".rsrc", 0x15000)},
    /*  56 */ {0x7BE00, 0x12800, 0xA5000, SectionPtrPlus(".rsrc", 0x16000)},
    /*  57 */ {0x7BE00, 0x12800, 0xA5000, SectionPtrPlus(".rsrc", 0x17000)},
    /*  58 */ {0x7BE00, 0x12800, 0xA5000, SectionPtrPlus(".rsrc", 0x4F000)},
    /*  59 */ {0x7BE00, 0x3D200, 0xA2000, SectionPtrPlus(".rsrc", 0x2000)},
    /*  60 */ {0x7BE00, 0x67400, 0xE0000, SectionPtrPlus(".rsrc", 0x19000)},
    /*  61 */ {0x7BE00, 0xA5400, 0x11E000, SectionPtrPlus(".rsrc", 0x19000)},
    /*  62 */ {0x12B400, 0xD1600, 0xA2000, SectionPtrPlus(".rsrc", 0x4B200)},
    /*  63 */ {0xB9E00, 0x2D600, 0xA2000, LastPtrPlus(0x8C00)},
    /*  64 */ {0xAAE00, 0x100600, 0xA2000, SectionPtrPlus(".rsrc", 0x36200)},
    /*  65 */ {0xABE00, 0x101600, 0xA2000, SectionPtrPlus(".rsrc", 0x36200)},
    /*  66 */ {0xDAE00, 0x130600, 0xA2000, SectionPtrPlus(".rsrc", 0x36200)},
    /*  67 */ {0xDBE00, 0x131600, 0xA2000, SectionPtrPlus(".rsrc", 0x36200)},
    /*  68 */ {0xDCE00, 0x132600, 0xA2000, SectionPtrPlus(".rsrc", 0x36200)},
    /*  69 */ {0x107E00, 0x15D600, 0xA2000, SectionPtrPlus(".rsrc", 0x36200)},
    /*  70 */ {0x65200, 0x6FE00, 0xCF000, SectionPtrPlus(".rsrc", 0x35000)},
    /*  71 */ {0x65200, 0x12FE00, 0x18F000, SectionPtrPlus(".rsrc", 0x35000)},
    /*  72 */ {0x5F200, 0x22A00, 0x8F000, SizeMinus(0x71C00)},
    /*  73 */ {0x5E200, 0x22A00, 0x8F000, LastPtrPlus(0x9DC00)},
    /*  74 */ {0x5E200, 0x22A00, 0x8F000, SectionPtrPlus(".rsrc", 0x9DC00)},
    /*  75 */ {0x60800, 0x22A00, 0x8F000, SizeMinus(0x71C00)},
    /*  76 */ {0, 0x9E200, 0x8F000, SizeMinus(0x839DC)},
};
// Neighbouring rows often share their header values and differ in the place. Rows 44 to 58 all ask
// for 0x7BE00, 0x12800 and 0xA5000, so one file with these values can be probed at up to fifteen
// places.
constexpr auto kEntry30Rows = MakeTable(kEntry30Text);
// As with entry 29, this count and the row numbers in the table are kept in step by hand.
static_assert(std::size(kEntry30Rows.rows) == 76);
static_assert(RowsWellFormed(kEntry30Rows));

// ---- the walk ----
constexpr uint32_t kProbeMarkerA = kAutoItLeadingDword;
constexpr uint32_t kProbeMarkerB = 0x3750DFC6u;  // entry 29 only
// NumberOfRvaAndSizes of builds whose ResourceRva matches any row (entry 29).
constexpr uint32_t kAnyResourceRvaCount = 0x90000010u;

// The entries fill this with two bare booleans by position, so swapping or inserting a member
// changes their meaning without a compile error.
struct WalkRule {
  bool countMakesResourceFit;  // the 0x90000010 rule
  bool secondMarker;           // 0x3750DFC6 accepted too
};

// A row fits when each of its three values is either 0 or equal to the file's value. The count
// rule lifts just the resource test; both sizes must still agree. With entry 29, a file with
// 0x38000, 0x6000 and a resource address of 0x97000 fits row 7 if its count is 0x90000010, and
// fails it otherwise.
bool RowFits(const ProbeRow& row, const DetectorInput& in, const WalkRule& rule) {
  const uint32_t code = FieldValue(in, kSizeOfCode, 0);
  const uint32_t init = FieldValue(in, kSizeOfInitializedData, 0);
  const uint32_t rsrc = FieldValue(in, kResourceVirtualAddress, 0);
  const bool anyRsrc =
      rule.countMakesResourceFit && FieldValue(in, kNumberOfRvaAndSizes, 0) == kAnyResourceRvaCount;
  return (row.SizeOfCode == 0 || row.SizeOfCode == code) &&
         (row.SizeOfInitializedData == 0 || row.SizeOfInitializedData == init) &&
         (row.ResourceRva == 0 || row.ResourceRva == rsrc || anyRsrc);
}

// kDecline ends the whole walk, whereas kAt merely says that an offset was worked out. That offset
// can still lie outside the file, which costs the file one row and not the rest of the table.
enum class Place { kAt, kDecline };

// The probe offset of a row, in signed 32-bit arithmetic. A row that needs a
// section the file lacks, or a base or sign that cannot be, declines the file.
Place RowOffset(const ProbeRow& row, const DetectorInput& in, int32_t* x) {
  // The static_asserts have already proved this for both tables. The test also protects the last
  // expression of this function, which would treat an unknown sign as no delta.
  if (!SignAllowed(row.Base, row.Sign)) return Place::kDecline;
  uint32_t origin = 0;
  switch (row.Base) {
    case kFromFileEnd:
      origin = in.size;
      break;
    // The two last-section bases have no path that declines: they read in.lastRawSection directly,
    // so it has to be filled in before the walk starts.
    case kLastRawStart:
      origin = pe::ShPointerToRawData(in.lastRawSection);
      break;
    case kLastRawEnd:
      // The sum is kept in 32 unsigned bits, so extreme header values can wrap around. The result
      // is still only a candidate and must pass the range test in WalkProbeTable before anything
      // is read.
      origin = pe::ShPointerToRawData(in.lastRawSection) + pe::ShSizeOfRawData(in.lastRawSection);
      break;
    case kNamedStart:
    case kNamedEnd: {
      // SectionByName gets a separate, zeroed buffer because the name stored in the row is not
      // terminated when it uses all eight bytes.
      char name[pe::kSectionNameBufferSize] = {};
      for (uint32_t i = 0; i < pe::kSectionNameSize; ++i) name[i] = row.SectionName[i];
      uint8_t section[pe::kSectionHeaderSize];
      // A missing section stops the entry here, even if later rows need no section. In entry 29,
      // rows 9 and 10 test the same header values; a file they fit that lacks .rsrc stops at row 9
      // and never reaches the end-relative probe of row 10.
      if (!SectionByName(in, name, section)) return Place::kDecline;
      origin = pe::ShPointerToRawData(section);
      if (row.Base == kNamedEnd) origin += pe::ShSizeOfRawData(section);
      break;
    }
    // SignAllowed has already refused unknown bases, so this branch just keeps the switch complete
    // and origin from being used unset.
    default:
      return Place::kDecline;
  }
  // The result may be negative: a file of 0x1000 bytes with SizeMinus(0x1B43) gives -0xB43. This
  // still counts as kAt, and the caller's x > 0 test rejects it.
  const int32_t o = Offset(origin);
  *x = row.Sign == kPlus ? Add(o, row.Delta) : row.Sign == kMinus ? Sub(o, row.Delta) : o;
  return Place::kAt;
}

// Returns 1 and writes *offset at the first marker found; in all other cases it returns 0 and
// leaves *offset as it was. N is a template parameter because the two tables differ in length.
template <size_t N>
int32_t WalkProbeTable(const ProbeTable<N>& table, const WalkRule& rule, const DetectorInput& in,
                       int32_t* offset) {
  // Four bytes decide the match, yet room for all 256 is required, so a marker close to the end of
  // the file is not accepted. With a size of 0x1000, x = 0xEFF passes because 0xEFF + 0x100 =
  // 0xFFF, while 0xF00 is refused.
  constexpr uint32_t kProbe = 256;
  uint32_t fitting = 0;
  for (const ProbeRow& row : table.rows) {
    if (!RowFits(row, in, rule)) continue;
    // Counts rows whose header values fit, including those whose place turns out to be outside the
    // file. It affects just the choice of the closing note, not the result.
    ++fitting;
    int32_t x = 0;
    // Leaves at once, without either of the closing notes below.
    if (RowOffset(row, in, &x) == Place::kDecline) return 0;
    // The whole 256 bytes must lie strictly before the end of the file.
    if (!(x > 0 && static_cast<uint32_t>(x) < in.size &&
          static_cast<uint32_t>(x) + kProbe < in.size)) {
      // The note carries the offset as a signed number, since it can be negative, along with the
      // allowed bounds: 1 and the size less 257. Offset 0 is refused too, so a marker at the very
      // start of the file does not count.
      Note<ProbeStep::kOutsideRange>(in.observer, false, observe::Signed(x), observe::Hex(1),
                                     observe::Hex(in.size - kProbe - 1));
      continue;
    }
    // Left uninitialised, so its bytes may be used only after ExactProbe has reported success.
    uint8_t probe[kProbe];
    // A failed read is treated like a miss: the walk goes on with the next row, and no note is
    // written here.
    if (!ExactProbe(in, x, probe, kProbe)) continue;
    uint32_t marker = LoadU32(probe);
    if (marker == kProbeMarkerA || (rule.secondMarker && marker == kProbeMarkerB)) {
      *offset = x;
      // The first hit wins; the remaining rows are not read, even if one of them would also show a
      // marker.
      return 1;
    }
    // The expected bytes in this note come from kScriptGuid alone. For entry 29 the second marker
    // would have been accepted as well, though the note does not show it.
    Note<ProbeStep::kBytes>(in.observer, false, observe::Hex(static_cast<uint32_t>(x)),
                            observe::Bytes(probe, 4), observe::Bytes(autoit::kScriptGuid, 4));
  }
  // Separates two kinds of failure for the observer: header values that no row knows, and known
  // values where none of the places held a marker. The first reports the three header values, the
  // second the number of fitting rows.
  if (fitting == 0) {
    Note<ProbeStep::kNoTableRow>(in.observer, false, observe::Hex(FieldValue(in, kSizeOfCode, 0)),
                                 observe::Hex(FieldValue(in, kSizeOfInitializedData, 0)),
                                 observe::Hex(FieldValue(in, kResourceVirtualAddress, 0)));
  } else {
    Note<ProbeStep::kNoTableMarker>(in.observer, false, observe::Number(fitting));
  }
  return 0;
}

// ---- entry 29: profile ----
constexpr Cond kEntry29Linker8[] = {Linker(8, 0)};
constexpr Cond kEntry29Linker154[] = {Linker(154, 2)};
constexpr Profile kEntry29Linkers[] = {P(kEntry29Linker8), P(kEntry29Linker154)};
constexpr Cond kEntry29Build1[] = {
    Eq(kCharacteristics, 0x0123), AnyOf(kEntry29Linkers),  // linker 8.0 or linker 154.2
    Os(4),                        SubsystemVersion(4),
    Eq(kSubsystem, 2),            Eq(kDllCharacteristics, 0x8000),
    Eq(kImageBase, 0x400000),     Eq(kFileAlignment, 0x200),
    Eq(kSectionAlignment, 0x1000),
};
// Differs from the first build in Characteristics, in DllCharacteristics and in a file alignment
// of 0x1000, equal to the section alignment. It also takes linker 8.0 alone.
constexpr Cond kEntry29Build2[] = {
    Eq(kCharacteristics, 0x0103), Linker(8, 0),
    Os(4),                        SubsystemVersion(4),
    Eq(kSubsystem, 2),            Eq(kDllCharacteristics, 0),
    Eq(kImageBase, 0x400000),     Eq(kFileAlignment, 0x1000),
    Eq(kSectionAlignment, 0x1000),
};
// Like the first build but with system and subsystem version 5. It fixes the minor linker version
// and leaves the major one open.
constexpr Cond kEntry29Build3[] = {
    Eq(kCharacteristics, 0x0123), Eq(kMinorLinkerVersion, 0),
    Os(5),                        SubsystemVersion(5),
    Eq(kSubsystem, 2),            Eq(kDllCharacteristics, 0x8000),
    Eq(kImageBase, 0x400000),     Eq(kFileAlignment, 0x200),
    Eq(kSectionAlignment, 0x1000),
};
// Builds and layouts are separate lists, so a build can pair with any of the layouts; the table
// rows then narrow the combination by the size fields.
constexpr Profile kEntry29Builds[] = {P(kEntry29Build1), P(kEntry29Build2), P(kEntry29Build3)};

// The first two layouts leave the resource address open, so for them the table rows do that test.
constexpr Cond kEntry29Layout1[] = {Eq(kBaseOfData, 0x67000), Eq(kBaseOfCode, 0x1000),
                                    Eq(kImportVirtualAddress, 0x72BBC)};
constexpr Cond kEntry29Layout2[] = {Eq(kBaseOfData, 0x67000), Eq(kBaseOfCode, 0x1000),
                                    Eq(kImportVirtualAddress, 0x72EFC), Eq(kImportSize, 0x118)};
// The resource address 0xA9000 leads to rows 82 to 91 of the table, which leave SizeOfCode open.
constexpr Cond kEntry29Layout3[] = {Eq(kAddressOfEntryPoint, 0xA8CC0), Eq(kBaseOfData, 0xA9000),
                                    Eq(kBaseOfCode, 0x71000), Eq(kImportVirtualAddress, 0xBFE70),
                                    Eq(kImportSize, 0x310), Eq(kResourceVirtualAddress, 0xA9000)};
constexpr Cond kEntry29Layout4[] = {Eq(kBaseOfData, 0x98000), Eq(kBaseOfCode, 0x60000),
                                    Eq(kImportVirtualAddress, 0x9D254), Eq(kImportSize, 0x310)};
constexpr Cond kEntry29Layout5[] = {Eq(kBaseOfData, 0x67000), Eq(kBaseOfCode, 0x1000),
                                    Eq(kImportVirtualAddress, 0xA5FAC), Eq(kImportSize, 0x2C8),
                                    Eq(kResourceVirtualAddress, 0x8F000)};
// Row 18 is the one row that names the resource address 0x9000. Its SizeOfCode agrees with this
// layout: 0x1000 + 0x5000 = 0x6000, the BaseOfData.
constexpr Cond kEntry29Layout6[] = {Eq(kBaseOfData, 0x6000), Eq(kBaseOfCode, 0x1000),
                                    Eq(kImportVirtualAddress, 0x74EC), Eq(kImportSize, 0x78),
                                    Eq(kResourceVirtualAddress, 0x9000)};
constexpr Cond kEntry29Layout7[] = {Eq(kBaseOfData, 0x96000), Eq(kBaseOfCode, 0x5F000),
                                    Eq(kImportVirtualAddress, 0x97C50), Eq(kImportSize, 0x310),
                                    Eq(kResourceVirtualAddress, 0x96000)};
// Goes with the count rule in RowFits: neither the layout nor the rows test the resource address
// of such a file, so the two size fields select the rows.
constexpr Cond kEntry29Layout8[] = {Eq(kBaseOfData, 0x98000), Eq(kBaseOfCode, 0x60000),
                                    Eq(kNumberOfRvaAndSizes, 0x90000010)};
constexpr Cond kEntry29Layout9[] = {Eq(kBaseOfData, 0xB3000), Eq(kBaseOfCode, 0x5D000),
                                    Eq(kNumberOfRvaAndSizes, 0x10),
                                    Eq(kImportVirtualAddress, 0xB6C04), Eq(kImportSize, 0x3B0),
                                    Eq(kResourceVirtualAddress, 0xB3000)};
// Agrees with row 5: 0x1000 + 0x80800 = 0x81800, which rounds up to 0x82000 at a section alignment
// of 0x1000.
constexpr Cond kEntry29Layout10[] = {Eq(kBaseOfData, 0x82000), Eq(kBaseOfCode, 0x1000),
                                     Eq(kNumberOfRvaAndSizes, 0x10),
                                     Eq(kImportVirtualAddress, 0x8D41C), Eq(kImportSize, 0x154),
                                     Eq(kResourceVirtualAddress, 0xAB000)};
constexpr Cond kEntry29Layout11[] = {Eq(kBaseOfData, 0xB0000), Range(kBaseOfCode, 0x70000, 0x71000),
                                     Eq(kImportSize, 0x3B0), Eq(kResourceVirtualAddress, 0xB0000),
                                     Range(kImportVirtualAddress, 0xB7000, 0xBA000)};
constexpr Cond kEntry29Layout12[] = {Eq(kBaseOfData, 0x94000), Eq(kBaseOfCode, 0x5C000),
                                     Eq(kNumberOfRvaAndSizes, 0x10),
                                     Eq(kImportVirtualAddress, 0x95BF4), Eq(kImportSize, 0x310),
                                     Eq(kResourceVirtualAddress, 0x94000)};
constexpr Profile kEntry29Layouts[] = {
    P(kEntry29Layout1), P(kEntry29Layout2),  P(kEntry29Layout3),  P(kEntry29Layout4),
    P(kEntry29Layout5), P(kEntry29Layout6),  P(kEntry29Layout7),  P(kEntry29Layout8),
    P(kEntry29Layout9), P(kEntry29Layout10), P(kEntry29Layout11), P(kEntry29Layout12)};
// The profile comes before the table, so a new row is of use only if some build and some layout
// here let its files through. A row with a new resource address may therefore need a new layout.
constexpr Cond kEntry29Profile[] = {AnyOf(kEntry29Builds), AnyOf(kEntry29Layouts)};

// Turns on both special rules: the count that frees the resource address, and the second marker.
int32_t ProbeEntry29(const DetectorInput& in, int32_t* offset) {
  return WalkProbeTable(kEntry29Rows, {true, true}, in, offset);
}
constexpr EntryDescription kEntry29 = {29, kIdAutoIt, kLengthProbe, P(kEntry29Profile), ProbeEntry29,
                                {}};

// ---- entry 30: profile ----
constexpr Cond kEntry30Build1[] = {
    Eq(kCharacteristics, 0x0123),
    Range(kMajorLinkerVersion, 8, 9),
    Eq(kMinorLinkerVersion, 0),
    Range(kMajorOperatingSystemVersion, 4, 5),
    Range(kMajorSubsystemVersion, 4, 5),
    Eq(kSubsystem, 2),
    Eq(kDllCharacteristics, 0x8000),
    Eq(kImageBase, 0x400000),
    Eq(kFileAlignment, 0x200),
    Eq(kSectionAlignment, 0x1000),
};
// Covers linker 10.0, which lies outside the 8 to 9 range of the first build, and expects
// DllCharacteristics to be 0.
constexpr Cond kEntry30Build2[] = {
    Eq(kCharacteristics, 0x0103), Linker(10, 0),
    Os(5),                        SubsystemVersion(5),
    Eq(kSubsystem, 2),            Eq(kDllCharacteristics, 0),
    Eq(kImageBase, 0x400000),     Eq(kFileAlignment, 0x200),
    Eq(kSectionAlignment, 0x1000),
};
// The one build of this entry with a file alignment of 0x1000; the other two use 0x200.
constexpr Cond kEntry30Build3[] = {
    Eq(kCharacteristics, 0x010F), Linker(6, 0),
    Os(4),                        SubsystemVersion(4),
    Eq(kSubsystem, 2),            Eq(kDllCharacteristics, 0),
    Eq(kImageBase, 0x400000),     Eq(kFileAlignment, 0x1000),
    Eq(kSectionAlignment, 0x1000),
};
constexpr Profile kEntry30Builds[] = {P(kEntry30Build1), P(kEntry30Build2), P(kEntry30Build3)};
// Tests BaseOfData alone and leaves the resource address and sizes to the rows. It agrees with the
// many rows whose SizeOfCode is 0x7BE00: 0x1000 + 0x7BE00 = 0x7CE00, rounded up to 0x7D000.
constexpr Cond kEntry30Layout1[] = {Eq(kBaseOfData, 0x7D000)};
constexpr Cond kEntry30Layout2[] = {Eq(kBaseOfData, 0x8D000), Eq(kImportVirtualAddress, 0x9908C),
                                    Eq(kImportSize, 0x104)};
// Agrees with row 9: 0x1000 + 0x10000 = 0x11000.
constexpr Cond kEntry30Layout3[] = {Eq(kBaseOfData, 0x11000), Eq(kImportVirtualAddress, 0xFF84),
                                    Eq(kImportSize, 0x28)};
// Takes both import addresses that entry 29 splits over its first two layouts, but asks for import
// size 0x118 with either one, where the first layout of entry 29 leaves the size open.
constexpr Cond kEntry30Layout4[] = {Eq(kBaseOfData, 0x67000),
                                    In(kImportVirtualAddress, V(0x72BBC), V(0x72EFC)),
                                    Eq(kImportSize, 0x118)};
constexpr Profile kEntry30Layouts[] = {P(kEntry30Layout1), P(kEntry30Layout2), P(kEntry30Layout3),
                                       P(kEntry30Layout4)};
// BaseOfCode stands here once because it is the same for all four layouts; in entry 29 it varies
// and is part of each layout.
constexpr Cond kEntry30Profile[] = {AnyOf(kEntry30Builds), Eq(kBaseOfCode, 0x1000),
                                    AnyOf(kEntry30Layouts)};

// The second false also turns off 0x3750DFC6, so a file that shows that value at a probed place is
// not accepted by this entry.
int32_t ProbeEntry30(const DetectorInput& in, int32_t* offset) {
  // The NumberOfRvaAndSizes rule of entry 29 does not apply here.
  return WalkProbeTable(kEntry30Rows, {false, false}, in, offset);
}
constexpr EntryDescription kEntry30 = {30, kIdAutoIt, kLengthProbe, P(kEntry30Profile), ProbeEntry30,
                                {}};

}  // namespace

// The entries of this file, for CatalogueDescription().
extern const EntryDescription* const kCatalogue29And30[] = {&kEntry29, &kEntry30, nullptr};

// kEntry29 and kEntry30 have internal linkage, so both uses of the macro have to stay in this
// source file. They stand after the unnamed namespace is closed.
VX_STRUCTURAL_DETECTOR(DetectEntry29, kEntry29)
VX_STRUCTURAL_DETECTOR(DetectEntry30, kEntry30)
