// The layout of "pubdir.inx", shared by the module's loader and the host
// tool's writer, so that both agree on the vendor text and on the encoding.
//
//   offset 0    60 bytes  header, plain: "DSIX", 1, 1, 50 bytes vendor text,
//                         u32 checksum
//   offset 60   44 bytes  count block (11 u32), encoded
//   offset 104  T bytes   string tables 1, 2, 3 back to back, encoded
//   then        entry data: N1 x 20, N2 x 20, N3 x 12 bytes, encoded
//
// The checksum is the 32-bit wrapping sum of every stored (still encoded)
// byte behind the header.
//
// ReadIndex below is the one reading of the format: the module's loader and
// the host tool's codec both run it, so that what one refuses the other
// refuses, for the same reason.
#pragma once

#include <cstdint>
#include <cstring>

#include "frame/le.h"
#include "pubindex/multi_string_matcher.h"

namespace pubdir {

inline constexpr char kMagic[4] = {'D', 'S', 'I', 'X'};
inline constexpr uint8_t kVersionMajor = 1;
inline constexpr uint8_t kVersionMinor = 1;

inline constexpr uint32_t kHeaderSize = 60;
inline constexpr uint32_t kMagicOffset = 0;
inline constexpr uint32_t kVersionOffset = 4;
inline constexpr uint32_t kVendorOffset = 6;
inline constexpr uint32_t kVendorFieldSize = 50;
inline constexpr uint32_t kChecksumOffset = 56;

// The built-in vendor text. Only its 28 characters are compared; the rest of
// the 50-byte field is free.
inline constexpr char kVendorText[] = "Voridev Publisher Index 0001";
inline constexpr uint32_t kVendorTextLength = 28;
static_assert(sizeof(kVendorText) == kVendorTextLength + 1);
static_assert(kVendorOffset + kVendorFieldSize == kChecksumOffset);

// Count block words.
inline constexpr uint32_t kCountBlockSize = 44;
inline constexpr uint32_t kCountWords = 11;
inline constexpr uint32_t kWordPublisherCount = 0;    // N1
inline constexpr uint32_t kWordExclusionCount = 1;    // N3
inline constexpr uint32_t kWordCertificateCount = 2;  // N2
inline constexpr uint32_t kWordTable1Strings = 3;
inline constexpr uint32_t kWordTable1Size = 4;
inline constexpr uint32_t kWordTable2Strings = 5;
inline constexpr uint32_t kWordTable2Size = 6;
inline constexpr uint32_t kWordTable3Strings = 7;
inline constexpr uint32_t kWordTable3Size = 8;
inline constexpr uint32_t kWordReserved1 = 9;  // not used, but summed
inline constexpr uint32_t kWordReserved2 = 10;
static_assert(kCountWords * 4 == kCountBlockSize);

inline constexpr uint32_t kStringDataOffset = kHeaderSize + kCountBlockSize;  // 104

// Entry records: PublisherEntry and CertificateEntry take five u32 (first
// string, second string, verdict, name, a word the module ignores);
// ExclusionEntry takes three (first string, second string, ignored word).
inline constexpr uint32_t kReportingEntrySize = 20;
inline constexpr uint32_t kExclusionEntrySize = 12;
inline constexpr uint32_t kEntryFirst = 0;
inline constexpr uint32_t kEntrySecond = 4;
inline constexpr uint32_t kReportingVerdict = 8;
inline constexpr uint32_t kReportingName = 12;
inline constexpr uint32_t kReportingExtra = 16;
inline constexpr uint32_t kExclusionExtra = 8;
static_assert(kReportingExtra + 4 == kReportingEntrySize && kExclusionExtra + 4 == kExclusionEntrySize);

// The three string tables: the first and the second strings of the entries,
// and the detection names.
inline constexpr uint32_t kTableCount = 3;
inline constexpr uint32_t kFirstTable = 0;
inline constexpr uint32_t kSecondTable = 1;
inline constexpr uint32_t kNameTable = 2;

// Every byte behind the header is stored rotated left by kRotation bits; the
// loader rotates it right by the same amount.
inline constexpr unsigned kRotation = 3;
static_assert(kRotation > 0 && kRotation < 8);

inline constexpr uint8_t EncodeByte(uint8_t plain) {
  return static_cast<uint8_t>((plain << kRotation) | (plain >> (8 - kRotation)));
}
inline constexpr uint8_t DecodeByte(uint8_t stored) {
  return static_cast<uint8_t>((stored >> kRotation) | (stored << (8 - kRotation)));
}
static_assert(DecodeByte(EncodeByte(0xA5)) == 0xA5 && EncodeByte(0x01) == 0x08);

// Detection names longer than this are never reported; the engine's name
// buffer holds 49 bytes.
inline constexpr uint32_t kMaxReportedNameLength = 48;

// The decoded count block.
struct Counts {
  uint32_t words[kCountWords] = {};

  uint32_t Publishers() const { return words[kWordPublisherCount]; }
  uint32_t Certificates() const { return words[kWordCertificateCount]; }
  uint32_t Exclusions() const { return words[kWordExclusionCount]; }
  uint32_t Strings(uint32_t table) const { return words[kWordTable1Strings + 2 * table]; }
  uint32_t TableSize(uint32_t table) const { return words[kWordTable1Size + 2 * table]; }
  uint64_t StringDataSize() const {
    return uint64_t{TableSize(0)} + TableSize(1) + TableSize(2);
  }
  uint64_t EntryDataSize() const {
    return uint64_t{kReportingEntrySize} * Publishers() + uint64_t{kReportingEntrySize} * Certificates() +
           uint64_t{kExclusionEntrySize} * Exclusions();
  }
  uint64_t Entries() const { return uint64_t{Publishers()} + Certificates() + Exclusions(); }
};

// The three lists, in the order the entry data holds them and the entry
// identifiers count them.
enum class EntryList : uint8_t { kPublisher, kCertificate, kExclusion };

// One entry as stored, with where its strings start in the decoded string
// data (the length byte) once their indexes were found within their tables.
struct EntryFields {
  EntryList list;
  uint32_t identifier;  // across the three lists
  uint32_t index[kTableCount];  // the name's only for reporting entries
  uint32_t at[kTableCount];
  uint32_t verdict;  // reporting entries only
  uint32_t extra;
};

// Why an index is refused, in the order the reading checks.
enum class Refusal : uint8_t {
  kNone,
  kUnreadable,        // the file cannot be opened
  kShortHeader,       // fewer than 60 bytes
  kMagic,
  kVersion,
  kVendor,
  kShortCountBlock,
  kEmpty,             // the file has no length
  kNoStringData,
  kStringDataPastEnd,
  kStringPastEnd,     // a string runs past the string data
  kNameWithoutZero,
  kNoEntryData,
  kEntryDataPastEnd,
  kIndexBeyondTable,  // an entry names a string its table does not hold
  kChecksum,
  kShortSearchString, // a first or second string shorter than the matcher takes
  kNoMemory,
};

struct Fault {
  Refusal why = Refusal::kNone;
  uint32_t entry = 0;  // the entry identifier, for the entry faults
  uint32_t table = 0;  // the string table, for the string and entry faults
  uint32_t string = 0; // the string's index within its table
  uint32_t length = 0; // kShortSearchString: the string's length
};

// Bytes behind the header are summed as stored, then decoded in place.
inline void SumAndDecode(uint8_t* bytes, uint32_t length, uint32_t* checksum) {
  for (uint32_t i = 0; i < length; ++i) {
    *checksum += bytes[i];  // wraps modulo 2^32 on purpose
    bytes[i] = DecodeByte(bytes[i]);
  }
}

// The one reading of an index. The source gives the file's bytes in order:
//   bool Read(uint8_t* out, uint32_t length)   exactly length bytes, or false
//   int64_t Length()                           the file's length, <= 0 for none
//   void Close()                               the last byte needed was read
// The sink keeps what is read and is told every string and entry:
//   uint8_t* StringData(uint32_t size)         room for the string data
//   uint32_t* Locators(uint32_t table, uint32_t count)  room for count offsets
//   uint8_t* EntryData(uint32_t size)          room for the entry data
//   bool Entries(const Counts&)                room for the entry arrays
//   void Entry(const EntryFields&)             one entry, all its strings found
// A null or false answer of the sink is kNoMemory. The header is given back
// in header (60 bytes) and the count block in *counts.
template <class Source, class Sink>
Fault ReadIndex(Source& source, Sink& sink, uint8_t (&header)[kHeaderSize], Counts* counts) {
  auto refuse = [](Refusal why) {
    Fault f;
    f.why = why;
    return f;
  };
  if (!source.Read(header, kHeaderSize)) return refuse(Refusal::kShortHeader);
  ByteView head(header, kHeaderSize);
  if (!head.Equals(kMagicOffset, kMagic, sizeof kMagic)) return refuse(Refusal::kMagic);
  if (head.U8(kVersionOffset) != kVersionMajor || head.U8(kVersionOffset + 1) != kVersionMinor)
    return refuse(Refusal::kVersion);
  if (!head.Equals(kVendorOffset, kVendorText, kVendorTextLength)) return refuse(Refusal::kVendor);

  uint32_t checksum = 0;
  uint8_t block[kCountBlockSize];
  if (!source.Read(block, kCountBlockSize)) return refuse(Refusal::kShortCountBlock);
  SumAndDecode(block, kCountBlockSize, &checksum);
  ByteView words(block, kCountBlockSize);
  for (uint32_t w = 0; w < kCountWords; ++w) counts->words[w] = words.U32(4 * w);

  const int64_t fileLength = source.Length();
  if (fileLength <= 0) return refuse(Refusal::kEmpty);
  const uint64_t behind = static_cast<uint64_t>(fileLength) - kStringDataOffset;

  // String data. More than the file holds behind the count block cannot be
  // read whole; refusing it here keeps a hostile size from the allocator.
  const uint64_t stringSize = counts->StringDataSize();
  if (stringSize == 0) return refuse(Refusal::kNoStringData);
  if (static_cast<uint64_t>(fileLength) < kStringDataOffset || stringSize > behind)
    return refuse(Refusal::kStringDataPastEnd);
  uint8_t* strings = sink.StringData(static_cast<uint32_t>(stringSize));
  if (!strings) return refuse(Refusal::kNoMemory);
  if (!source.Read(strings, static_cast<uint32_t>(stringSize))) return refuse(Refusal::kStringDataPastEnd);
  SumAndDecode(strings, static_cast<uint32_t>(stringSize), &checksum);
  ByteView data(strings, static_cast<uint32_t>(stringSize));
  // Every string takes at least its length byte, so more strings than bytes
  // can never be walked.
  if (uint64_t{counts->Strings(0)} + counts->Strings(1) + counts->Strings(2) > stringSize)
    return refuse(Refusal::kStringPastEnd);
  uint32_t* locators[kTableCount] = {};
  for (uint32_t t = 0; t < kTableCount; ++t)
    if (counts->Strings(t) && !(locators[t] = sink.Locators(t, counts->Strings(t))))
      return refuse(Refusal::kNoMemory);
  // One offset runs through all three tables.
  uint32_t offset = 0;
  for (uint32_t t = 0; t < kTableCount; ++t) {
    for (uint32_t i = 0; i < counts->Strings(t); ++i) {
      Fault f;
      f.table = t;
      f.string = i;
      uint8_t length;
      if (!data.GetU8(offset, &length) || !data.Has(offset + 1, length)) {
        f.why = Refusal::kStringPastEnd;
        return f;
      }
      // A detection name is used as zero-terminated text: one without its
      // zero inside its own bytes would be read past its end.
      if (t == kNameTable && (length == 0 || !std::memchr(strings + offset + 1, 0, length))) {
        f.why = Refusal::kNameWithoutZero;
        return f;
      }
      locators[t][i] = offset;
      offset += 1u + length;
    }
  }

  // Entry data.
  const uint64_t entrySize = counts->EntryDataSize();
  if (entrySize == 0) return refuse(Refusal::kNoEntryData);
  if (entrySize > behind - stringSize) return refuse(Refusal::kEntryDataPastEnd);
  uint8_t* entries = sink.EntryData(static_cast<uint32_t>(entrySize));
  if (!entries) return refuse(Refusal::kNoMemory);
  if (!source.Read(entries, static_cast<uint32_t>(entrySize))) return refuse(Refusal::kEntryDataPastEnd);
  SumAndDecode(entries, static_cast<uint32_t>(entrySize), &checksum);
  if (!sink.Entries(*counts)) return refuse(Refusal::kNoMemory);
  ByteView view(entries, static_cast<uint32_t>(entrySize));
  const EntryList lists[] = {EntryList::kPublisher, EntryList::kCertificate, EntryList::kExclusion};
  const uint32_t sizes[] = {counts->Publishers(), counts->Certificates(), counts->Exclusions()};
  // The matcher takes both strings of every entry, each of kMinMatchLength
  // bytes or more; the first that is shorter is told once the file is known
  // to be whole (after the checksum), where the module's matcher refuses it.
  Fault shortString;
  uint32_t at = 0, identifier = 0;
  for (uint32_t l = 0; l < 3; ++l) {
    const bool reporting = lists[l] != EntryList::kExclusion;
    for (uint32_t i = 0; i < sizes[l]; ++i, ++identifier) {
      EntryFields e{};
      e.list = lists[l];
      e.identifier = identifier;
      e.index[kFirstTable] = view.U32(at + kEntryFirst);
      e.index[kSecondTable] = view.U32(at + kEntrySecond);
      if (reporting) {
        e.verdict = view.U32(at + kReportingVerdict);
        e.index[kNameTable] = view.U32(at + kReportingName);
        e.extra = view.U32(at + kReportingExtra);
      } else {
        e.extra = view.U32(at + kExclusionExtra);
      }
      for (uint32_t t = 0; t < (reporting ? kTableCount : 2u); ++t) {
        Fault f;
        f.entry = identifier;
        f.table = t;
        f.string = e.index[t];
        if (e.index[t] >= counts->Strings(t)) {
          f.why = Refusal::kIndexBeyondTable;
          return f;
        }
        e.at[t] = locators[t][e.index[t]];
        f.length = strings[e.at[t]];
        if (t != kNameTable && f.length < kMinMatchLength && shortString.why == Refusal::kNone) {
          f.why = Refusal::kShortSearchString;
          shortString = f;
        }
      }
      sink.Entry(e);
      at += reporting ? kReportingEntrySize : kExclusionEntrySize;
    }
  }
  source.Close();
  if (checksum != head.U32(kChecksumOffset)) return refuse(Refusal::kChecksum);
  return shortString;
}

}  // namespace pubdir
