// The built-in ImportDigestTable: 181 rows in 71 ids, grouped by ascending id.
//
// A row is either known, Row(id, digest as 32 hexadecimal digits in emitted
// byte order, report), or Unassigned(id, n, report), a place kept for a digest
// still to be authored. An unassigned row holds the MD5 of the text
// "unassigned <id> <n>", which is not empty and has no dot. Every ImportListText
// that is not empty has a dot (each entry is a DLL name, a dot and a function
// name), and the empty text's digest is in no row (checked below), so an
// unassigned row matches no image short of an MD5 collision. To author a
// row, replace it by Row(...) with the import_list_md5 that `heurscan info`
// prints for a sample of the family; keep the row's id and report flag.
#include <cstddef>
#include <cstring>
#include <iterator>

#include "records/import_digest_table.h"

// Never defined: reaching a call while the table is compiled stops the build
// with the function's name as the message.
void DigestDigitsMustBeLowerCaseHexadecimal();
void PlaceholderTextMustNotContainADot();

namespace {

consteval uint8_t HexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  DigestDigitsMustBeLowerCaseHexadecimal();
  return 0;
}

consteval ImportDigestEntry Row(uint32_t id, const char (&hex)[2 * kMd5DigestSize + 1],
                                uint32_t report) {
  ImportDigestEntry row = {id, {}, report};
  for (uint32_t i = 0; i < kMd5DigestSize; ++i) {
    row.digest[i] = static_cast<uint8_t>(HexValue(hex[2 * i]) << 4 | HexValue(hex[2 * i + 1]));
  }
  return row;
}

// "unassigned <id> <n>": letters, blanks and decimal digits, never a dot.
struct PlaceholderText {
  uint8_t bytes[32];
  uint32_t length;
};

constexpr void AppendDecimal(PlaceholderText* text, uint32_t value) {
  uint8_t digits[10] = {};
  uint32_t count = 0;
  do {
    digits[count++] = static_cast<uint8_t>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) text->bytes[text->length++] = digits[--count];
}

constexpr PlaceholderText Placeholder(uint32_t id, uint32_t n) {
  PlaceholderText text = {{}, 0};
  for (const char* p = "unassigned "; *p != 0; ++p) text.bytes[text.length++] = static_cast<uint8_t>(*p);
  AppendDecimal(&text, id);
  text.bytes[text.length++] = ' ';
  AppendDecimal(&text, n);
  return text;
}

consteval ImportDigestEntry Unassigned(uint32_t id, uint32_t n, uint32_t report) {
  PlaceholderText text = Placeholder(id, n);
  for (uint32_t i = 0; i < text.length; ++i) {
    if (text.bytes[i] == '.') PlaceholderTextMustNotContainADot();
  }
  ImportDigestEntry row = {id, {}, report};
  Md5(text.bytes, text.length, row.digest);
  return row;
}

constexpr ImportDigestEntry kRows[] = {
    /*   0 */ Row(10001, "0152322323579f353449bd0503d281d1", 1),   // "TrojanSpy.Ursnif.IM4"
    /*   1 */ Row(10002, "032cb7cb441d7917166be8fe93d383c2", 1),   // "Adware.Pirrit.IM5"
    /*   2 */ Row(10003, "0598080a6f7dd3f23b52f48bdf6987b7", 0),   // "Ransom.Sarento.IM8"
    /*   3 */ Unassigned(10004, 1, 0),                             // "Trojan.Gatak.IM3"
    /*   4 */ Unassigned(10005, 1, 1),                             // "TrojanClicker.Ellell.IM4"
    /*   5 */ Unassigned(10006, 1, 0),                             // "TrojanPWS.Zbot.IM5"
    /*   6 */ Unassigned(10007, 1, 0),                             // "Trojan.Bagsu.IM10"
    /*   7 */ Unassigned(10008, 1, 1),                             // "Worm.Copali.IM6"
    /*   8 */ Unassigned(10009, 1, 0),                             // "Trojan.Adduser.IM4"
    /*   9 */ Unassigned(10010, 1, 1),                             // "BrowserModifier.Diplugem.IM6"
    /*  10 */ Unassigned(10011, 1, 0),                             // "TrojanSpy.Gucotut.IM4"
    /*  11 */ Unassigned(10012, 1, 0),                             // no record carries this id: never matches
    /*  12 */ Unassigned(10013, 1, 0),                             // "Trojan.Bagsu.IM10"
    /*  13 */ Unassigned(10014, 1, 1),                             // "Worm.Gamarue.IM4"
    /*  14 */ Unassigned(10015, 1, 0),                             // "Trojan.Zonsterarch.IM10"
    /*  15 */ Unassigned(10016, 1, 0),                             // "Worm.Gamarue.IM3"
    /*  16 */ Unassigned(10017, 1, 0),                             // "Trojan.Dorv.IM6"
    /*  17 */ Unassigned(10018, 1, 1),                             // "Trojan.Vundo.IM4"
    /*  18 */ Unassigned(10019, 1, 1),                             // "Trojan.Dorv.IM3"
    /*  19 */ Unassigned(10020, 1, 0),                             // "Trojan.Dorv.IM5"
    /*  20 */ Unassigned(10021, 1, 0),                             // "Rogue.Winwebsec.IM5"
    /*  21 */ Unassigned(10022, 1, 1),                             // "Trojan.Bancteian.IM10"
    /*  22 */ Unassigned(10023, 1, 1),                             // "TrojanPWS.Zbot.IM4"
    /*  23 */ Unassigned(10024, 1, 1),                             // "Adware.Putalol.IM5"
    /*  24 */ Unassigned(10025, 1, 0),                             // "TrojanPWS.Zbot.IM3"
    /*  25 */ Unassigned(10026, 1, 0),                             // "Backdoor.Simda.IM3"
    /*  26 */ Unassigned(10027, 1, 0),                             // "Backdoor.Simda.IM5"
    /*  27 */ Unassigned(10028, 1, 0),                             // "Trojan.Bagsu.IM9"
    /*  28 */ Unassigned(10029, 1, 0),                             // "TrojanDownloader.Tinub.IM3"
    /*  29 */ Unassigned(10030, 1, 1),                             // "Trojan.Redosdru.IM7"
    /*  30 */ Unassigned(10031, 1, 0),                             // "TrojanDownloader.Ogimant.IM6"
    /*  31 */ Unassigned(10032, 1, 0),                             // "Ransom.Urausy.IM4"
    /*  32 */ Unassigned(10033, 1, 0),                             // "TrojanDropper.Cuegoe.IM5"
    /*  33 */ Unassigned(10034, 1, 0),                             // "Trojan.Bagsu.IM6"
    /*  34 */ Unassigned(10035, 1, 0),                             // "TrojanSpy.Banker.IM9"
    /*  35 */ Unassigned(10036, 1, 0),                             // "TrojanPWS.Zbot.IM6"
    /*  36 */ Unassigned(10037, 1, 0),                             // "Trojan.Dorv.IM9"
    /*  37 */ Unassigned(10038, 1, 0),                             // "Ransom.Urausy.IM4"
    /*  38 */ Unassigned(10039, 1, 0),                             // "Trojan.Dorv.IM10"
    /*  39 */ Unassigned(10040, 1, 0),                             // "Trojan.Startpage.IM6"
    /*  40 */ Unassigned(10041, 1, 0),                             // "Trojan.Dorv.IM15"
    /*  41 */ Unassigned(10042, 1, 1),                             // "BrowserModifier.Shopperz.IM7"
    /*  42 */ Unassigned(10043, 1, 1),                             // "Trojan.Skeeyah.IM9"
    /*  43 */ Unassigned(10044, 1, 1),                             // "Trojan.Vundo.IM4"
    /*  44 */ Unassigned(10045, 1, 1),                             // "Worm.Nuj.IM6"
    /*  45 */ Unassigned(10046, 1, 0),                             // "TrojanDropper.Gepys.IM6"
    /*  46 */ Unassigned(10047, 1, 1),                             // "Adware.AddLyrics.IM5"
    /*  47 */ Unassigned(10048, 1, 1),                             // "HackTool.Sileco.IM3"
    /*  48 */ Unassigned(10049, 1, 1),                             // "BrowserModifier.Diplugem.IM6"
    /*  49 */ Unassigned(10050, 1, 0),                             // "Backdoor.Simda.IM3"
    /*  50 */ Unassigned(10051, 1, 1),                             // "BrowserModifier.Diplugem.IM4"
    /*  51 */ Unassigned(10052, 1, 1),                             // "TrojanDropper.Bunitu.IM6"
    /*  52 */ Unassigned(10053, 1, 0),                             // "Worm.Vobfus.IM4"
    /*  53 */ Unassigned(10054, 1, 0),                             // "TrojanPWS.Zbot.IM6"
    /*  54 */ Unassigned(10055, 1, 0),                             // "TrojanClicker.Wimg.IM3"
    /*  55 */ Unassigned(10056, 1, 0),                             // "Backdoor.Simda.IM5"
    /*  56 */ Unassigned(10057, 1, 1),                             // "Worm.Mira.IM6"
    /*  57 */ Unassigned(10058, 1, 1),                             // "Worm.Rebhip.IM3"
    /*  58 */ Unassigned(10059, 1, 1),                             // "BrowserModifier.Diplugem.IM5"
    /*  59 */ Unassigned(10060, 1, 1),                             // "Worm.Fadok.IM5"
    /*  60 */ Unassigned(10061, 1, 1),                             // "Adware.Pirrit.IM5"
    /*  61 */ Unassigned(10062, 1, 1),                             // "Trojan.Lethic.IM4"
    /*  62 */ Unassigned(10063, 1, 0),                             // "Trojan.Bagsu.IM4"
    /*  63 */ Row(10115, "934db12d00f3a356633575aac55e0ecd", 1),   // "Adware.BrowseFox.IM5"
    /*  64 */ Unassigned(10116, 1, 1),                             // "Trojan.Diztakun.IM4"
    /*  65 */ Unassigned(10117, 1, 1),                             // "PUA.Perion.IM7"
    /*  66 */ Unassigned(10118, 1, 1),                             // "PUA.Agent.IM7"
    /*  67 */ Unassigned(10119, 1, 1),                             // "Adware.Linkury.IM5"
    // 10120 "Adware.DealPly.IM8": 61 rows
    /*  68 */ Row(10120, "401577ce0c8163e6749f924abc594923", 1),
    /*  69 */ Unassigned(10120, 2, 1),
    /*  70 */ Unassigned(10120, 3, 1),
    /*  71 */ Unassigned(10120, 4, 1),
    /*  72 */ Unassigned(10120, 5, 1),
    /*  73 */ Unassigned(10120, 6, 1),
    /*  74 */ Unassigned(10120, 7, 1),
    /*  75 */ Unassigned(10120, 8, 1),
    /*  76 */ Unassigned(10120, 9, 1),
    /*  77 */ Unassigned(10120, 10, 1),
    /*  78 */ Unassigned(10120, 11, 1),
    /*  79 */ Unassigned(10120, 12, 1),
    /*  80 */ Unassigned(10120, 13, 1),
    /*  81 */ Unassigned(10120, 14, 1),
    /*  82 */ Unassigned(10120, 15, 1),
    /*  83 */ Unassigned(10120, 16, 1),
    /*  84 */ Unassigned(10120, 17, 1),
    /*  85 */ Unassigned(10120, 18, 1),
    /*  86 */ Unassigned(10120, 19, 1),
    /*  87 */ Unassigned(10120, 20, 1),
    /*  88 */ Unassigned(10120, 21, 1),
    /*  89 */ Unassigned(10120, 22, 1),
    /*  90 */ Unassigned(10120, 23, 1),
    /*  91 */ Unassigned(10120, 24, 1),
    /*  92 */ Unassigned(10120, 25, 1),
    /*  93 */ Unassigned(10120, 26, 1),
    /*  94 */ Unassigned(10120, 27, 1),
    /*  95 */ Unassigned(10120, 28, 1),
    /*  96 */ Unassigned(10120, 29, 1),
    /*  97 */ Unassigned(10120, 30, 1),
    // 10120: the next 31 rows are not reported
    /*  98 */ Row(10120, "3bf31533b13208a56dd5e6e1511e773f", 0),
    /*  99 */ Unassigned(10120, 32, 0),
    /* 100 */ Unassigned(10120, 33, 0),
    /* 101 */ Unassigned(10120, 34, 0),
    /* 102 */ Unassigned(10120, 35, 0),
    /* 103 */ Unassigned(10120, 36, 0),
    /* 104 */ Unassigned(10120, 37, 0),
    /* 105 */ Unassigned(10120, 38, 0),
    /* 106 */ Unassigned(10120, 39, 0),
    /* 107 */ Unassigned(10120, 40, 0),
    /* 108 */ Unassigned(10120, 41, 0),
    /* 109 */ Unassigned(10120, 42, 0),
    /* 110 */ Unassigned(10120, 43, 0),
    /* 111 */ Unassigned(10120, 44, 0),
    /* 112 */ Unassigned(10120, 45, 0),
    /* 113 */ Unassigned(10120, 46, 0),
    /* 114 */ Unassigned(10120, 47, 0),
    /* 115 */ Unassigned(10120, 48, 0),
    /* 116 */ Unassigned(10120, 49, 0),
    /* 117 */ Unassigned(10120, 50, 0),
    /* 118 */ Unassigned(10120, 51, 0),
    /* 119 */ Unassigned(10120, 52, 0),
    /* 120 */ Unassigned(10120, 53, 0),
    /* 121 */ Unassigned(10120, 54, 0),
    /* 122 */ Unassigned(10120, 55, 0),
    /* 123 */ Unassigned(10120, 56, 0),
    /* 124 */ Unassigned(10120, 57, 0),
    /* 125 */ Unassigned(10120, 58, 0),
    /* 126 */ Unassigned(10120, 59, 0),
    /* 127 */ Unassigned(10120, 60, 0),
    /* 128 */ Unassigned(10120, 61, 0),
    /* 129 */ Unassigned(10121, 1, 0),                             // "BrowserModifier.Diplugem.IM5"
    // 10122 "Trojan.C2Lop.IM4": 51 rows
    /* 130 */ Row(10122, "150c29b04e2e3552fd7a34631d801c66", 0),
    /* 131 */ Row(10122, "150c29b04e2e3552fd7a34631d801c66", 0),
    /* 132 */ Unassigned(10122, 3, 0),
    /* 133 */ Unassigned(10122, 4, 0),
    /* 134 */ Unassigned(10122, 5, 0),
    /* 135 */ Unassigned(10122, 6, 0),
    /* 136 */ Unassigned(10122, 7, 0),
    /* 137 */ Unassigned(10122, 8, 0),
    /* 138 */ Unassigned(10122, 9, 0),
    /* 139 */ Unassigned(10122, 10, 0),
    /* 140 */ Unassigned(10122, 11, 0),
    /* 141 */ Unassigned(10122, 12, 0),
    /* 142 */ Unassigned(10122, 13, 0),
    /* 143 */ Unassigned(10122, 14, 0),
    /* 144 */ Unassigned(10122, 15, 0),
    /* 145 */ Unassigned(10122, 16, 0),
    /* 146 */ Unassigned(10122, 17, 0),
    /* 147 */ Unassigned(10122, 18, 0),
    /* 148 */ Unassigned(10122, 19, 0),
    /* 149 */ Unassigned(10122, 20, 0),
    /* 150 */ Unassigned(10122, 21, 0),
    /* 151 */ Unassigned(10122, 22, 0),
    /* 152 */ Unassigned(10122, 23, 0),
    /* 153 */ Unassigned(10122, 24, 0),
    /* 154 */ Unassigned(10122, 25, 0),
    /* 155 */ Unassigned(10122, 26, 0),
    /* 156 */ Unassigned(10122, 27, 0),
    /* 157 */ Unassigned(10122, 28, 0),
    /* 158 */ Unassigned(10122, 29, 0),
    /* 159 */ Unassigned(10122, 30, 0),
    /* 160 */ Unassigned(10122, 31, 0),
    /* 161 */ Unassigned(10122, 32, 0),
    /* 162 */ Unassigned(10122, 33, 0),
    /* 163 */ Unassigned(10122, 34, 0),
    /* 164 */ Unassigned(10122, 35, 0),
    /* 165 */ Unassigned(10122, 36, 0),
    /* 166 */ Unassigned(10122, 37, 0),
    /* 167 */ Unassigned(10122, 38, 0),
    /* 168 */ Unassigned(10122, 39, 0),
    /* 169 */ Unassigned(10122, 40, 0),
    /* 170 */ Unassigned(10122, 41, 0),
    /* 171 */ Unassigned(10122, 42, 0),
    /* 172 */ Unassigned(10122, 43, 0),
    /* 173 */ Unassigned(10122, 44, 0),
    /* 174 */ Unassigned(10122, 45, 0),
    /* 175 */ Unassigned(10122, 46, 0),
    /* 176 */ Unassigned(10122, 47, 0),
    /* 177 */ Unassigned(10122, 48, 0),
    /* 178 */ Unassigned(10122, 49, 0),
    /* 179 */ Unassigned(10122, 50, 0),
    /* 180 */ Unassigned(10122, 51, 0),
};

// ---- Checks of the data, made while the module is compiled ----

static_assert(std::size(kRows) == kImportDigestRowCount);

constexpr int32_t RowsOf(uint32_t id) {
  int32_t count = 0;
  for (const ImportDigestEntry& row : kRows) count += row.id == id ? 1 : 0;
  return count;
}

constexpr bool GroupedByAscendingId() {
  for (size_t i = 1; i < std::size(kRows); ++i) {
    if (kRows[i].id < kRows[i - 1].id) return false;
  }
  return true;
}

constexpr bool RowCountsAre(uint32_t first, uint32_t last, int32_t perId) {
  for (uint32_t id = first; id <= last; ++id) {
    if (RowsOf(id) != perId) return false;
  }
  return true;
}

constexpr int32_t DistinctIds() {
  int32_t count = 0;
  for (size_t i = 0; i < std::size(kRows); ++i) count += (i == 0 || kRows[i].id != kRows[i - 1].id);
  return count;
}

constexpr bool SameDigest(const ImportDigestEntry& a, const ImportDigestEntry& b) {
  for (uint32_t i = 0; i < kMd5DigestSize; ++i) {
    if (a.digest[i] != b.digest[i]) return false;
  }
  return true;
}

// The empty text (an image whose DLLs list no function) must match nothing.
constexpr bool EmptyTextDigestAbsent() {
  ImportDigestEntry empty = {0, {}, 0};
  Md5(nullptr, 0, empty.digest);
  for (const ImportDigestEntry& row : kRows) {
    if (SameDigest(row, empty)) return false;
  }
  return true;
}

// Every digest is listed once, except that the first two rows of 10122 hold
// the same digest.
constexpr bool DigestsDistinctBut(size_t twinA, size_t twinB) {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    for (size_t j = i + 1; j < std::size(kRows); ++j) {
      bool twins = i == twinA && j == twinB;
      if (SameDigest(kRows[i], kRows[j]) != twins) return false;
    }
  }
  return true;
}

constexpr bool ReportFlagsAreZeroOrOne() {
  for (const ImportDigestEntry& row : kRows) {
    if (row.report > 1) return false;
  }
  return true;
}

static_assert(GroupedByAscendingId());
static_assert(DistinctIds() == 71);
static_assert(RowCountsAre(10001, 10063, 1));
static_assert(RowCountsAre(10064, 10114, 0));
static_assert(RowCountsAre(10115, 10119, 1));
static_assert(RowsOf(10120) == 61 && RowsOf(10121) == 1 && RowsOf(10122) == 51);
static_assert(kRows[130].id == 10122 && kRows[129].id == 10121);
static_assert(EmptyTextDigestAbsent());
static_assert(DigestsDistinctBut(130, 131));
static_assert(ReportFlagsAreZeroOrOne());

// ---- The index of the built-in table ----
//
// A check looks its digest up under its own id on every call, seventy times
// a file; the index finds the rows that hold a digest without walking the
// table. It lists the row numbers ordered by digest, rows with equal digests
// in row order, and where each first digest byte begins in that list. The
// first row of the table with both the id and the digest is then the first of
// the digest's rows with the id.

static_assert(std::size(kRows) <= UINT8_MAX, "row numbers are kept in bytes");

struct DigestIndex {
  uint8_t byDigest[std::size(kRows)];
  uint8_t firstOfByte[257];  // byDigest[firstOfByte[b] .. firstOfByte[b + 1]) begin with byte b
};

constexpr bool DigestBefore(size_t a, size_t b) {
  for (uint32_t i = 0; i < kMd5DigestSize; ++i) {
    if (kRows[a].digest[i] != kRows[b].digest[i]) return kRows[a].digest[i] < kRows[b].digest[i];
  }
  return a < b;
}

consteval DigestIndex BuildDigestIndex() {
  DigestIndex index = {};
  for (size_t row = 0; row < std::size(kRows); ++row) {  // insertion sort, once, at compile time
    size_t at = row;
    while (at > 0 && DigestBefore(row, index.byDigest[at - 1])) {
      index.byDigest[at] = index.byDigest[at - 1];
      --at;
    }
    index.byDigest[at] = static_cast<uint8_t>(row);
  }
  size_t next = 0;
  for (uint32_t b = 0; b <= 256; ++b) {
    while (next < std::size(kRows) && kRows[index.byDigest[next]].digest[0] < b) ++next;
    index.firstOfByte[b] = static_cast<uint8_t>(next);
  }
  return index;
}

constexpr DigestIndex kDigestIndex = BuildDigestIndex();

const ImportDigestEntry* FindIndexed(uint32_t id, const uint8_t digest[kMd5DigestSize]) {
  const uint32_t end = kDigestIndex.firstOfByte[digest[0] + 1];
  for (uint32_t k = kDigestIndex.firstOfByte[digest[0]]; k < end; ++k) {
    const ImportDigestEntry& row = kRows[kDigestIndex.byDigest[k]];
    if (row.id != id || std::memcmp(row.digest, digest, kMd5DigestSize) != 0) continue;
    return &row;
  }
  return nullptr;
}

}  // namespace

std::span<const ImportDigestEntry> ImportDigestTable() { return kRows; }

const ImportDigestEntry* FindImportDigestRow(std::span<const ImportDigestEntry> table,
                                             uint32_t id, const uint8_t digest[kMd5DigestSize]) {
  if (digest == nullptr) return nullptr;
  if (table.data() == kRows && table.size() == std::size(kRows)) return FindIndexed(id, digest);
  for (const ImportDigestEntry& row : table) {
    if (row.id == id && std::memcmp(row.digest, digest, kMd5DigestSize) == 0) return &row;
  }
  return nullptr;
}

int32_t LookupImportDigest(std::span<const ImportDigestEntry> table, uint32_t id,
                           const uint8_t digest[kMd5DigestSize]) {
  const ImportDigestEntry* row = FindImportDigestRow(table, id, digest);
  return row && row->report == 1 ? 1 : 0;
}
