// The ImportDigestTable: for each import-digest record, the MD5 digests of the
// ImportListTexts that identify its family, each with a report flag. The
// check scans it in row order; nothing changes it.
#pragma once

#include <cstdint>
#include <span>

#include "records/md5.h"

struct ImportDigestEntry {
  uint32_t id;                     // detection id of the record the row serves
  uint8_t digest[kMd5DigestSize];  // MD5 of an ImportListText, in emitted byte order
  uint32_t report;                 // 1: a match is a detection; 0: it counts as no match
};
static_assert(sizeof(ImportDigestEntry) == 24);

inline constexpr int32_t kImportDigestRowCount = 181;

// The built-in table.
std::span<const ImportDigestEntry> ImportDigestTable();

// The first row of table whose id equals id and whose 16 digest bytes equal
// digest decides: 1 when its report flag is 1, else 0. No such row: 0. The
// rows need no order.
[[nodiscard]] int32_t LookupImportDigest(std::span<const ImportDigestEntry> table, uint32_t id,
                                         const uint8_t digest[kMd5DigestSize]);
// The row that decides, or null when there is none.
[[nodiscard]] const ImportDigestEntry* FindImportDigestRow(std::span<const ImportDigestEntry> table,
                                                           uint32_t id,
                                                           const uint8_t digest[kMd5DigestSize]);
