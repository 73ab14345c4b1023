// Loading of "pubdir.inx". Every failure closes the file, releases what this
// load took and answers 0; only a load that passes every check replaces the
// process-wide index.
#include "pubindex/publisher_index.h"

#include <cstring>

#include "frame/le.h"
#include "frame/platform.h"
#include "pubindex/pubdir_format.h"

namespace {

PublisherIndex gIndex;

// What one load holds until it either publishes or gives everything back.
struct Loading {
  FileWrapObject* object = nullptr;
  int32_t handle = -1;
  uint32_t checksum = 0;
  uint32_t words[pubdir::kCountWords] = {};
  uint8_t* strings = nullptr;
  uint32_t stringSize = 0;
  uint32_t* locators[3] = {nullptr, nullptr, nullptr};  // offsets of each table's strings
  uint32_t locatorCount[3] = {0, 0, 0};
  uint8_t* entryData = nullptr;
  PublisherIndex index = {};

  void CloseFile() {
    if (handle >= 0) object->Close(handle);
    handle = -1;
  }
  void ReleaseScratch() {
    PlatFree(entryData);
    entryData = nullptr;
    for (uint32_t*& l : locators) {
      PlatFree(l);
      l = nullptr;
    }
  }
  void ReleaseAll() {
    CloseFile();
    ReleaseScratch();
    FreeMatcher(&index.matcher);
    PlatFree(index.exclusions);
    PlatFree(index.certificates);
    PlatFree(index.publishers);
    PlatFree(strings);
    index = {};
    strings = nullptr;
  }

  // Reads exactly length bytes, summing each stored byte and decoding it.
  [[nodiscard]] bool ReadEncoded(uint8_t* out, uint32_t length) {
    if (length > 0x7FFFFFFFu) return false;
    int32_t got = object->Read(handle, out, static_cast<int32_t>(length));
    if (got < 0 || static_cast<uint32_t>(got) != length) return false;
    for (uint32_t i = 0; i < length; ++i) {
      checksum += out[i];  // wraps modulo 2^32 on purpose
      out[i] = pubdir::DecodeByte(out[i]);
    }
    return true;
  }

  [[nodiscard]] bool Header(uint32_t* storedChecksum);
  [[nodiscard]] bool CountBlock();
  [[nodiscard]] bool StringData(uint32_t fileLength);
  [[nodiscard]] bool EntryData(uint32_t fileLength);
  [[nodiscard]] bool Matcher();
};

bool Loading::Header(uint32_t* storedChecksum) {
  uint8_t header[pubdir::kHeaderSize];
  if (object->Read(handle, header, pubdir::kHeaderSize) != static_cast<int32_t>(pubdir::kHeaderSize))
    return false;
  ByteView view(header, sizeof header);
  if (!view.Equals(pubdir::kMagicOffset, pubdir::kMagic, sizeof pubdir::kMagic)) return false;
  if (view.U8(pubdir::kVersionOffset) != pubdir::kVersionMajor ||
      view.U8(pubdir::kVersionOffset + 1) != pubdir::kVersionMinor)
    return false;
  if (!view.Equals(pubdir::kVendorOffset, pubdir::kVendorText, pubdir::kVendorTextLength))
    return false;
  *storedChecksum = view.U32(pubdir::kChecksumOffset);
  return true;
}

bool Loading::CountBlock() {
  uint8_t block[pubdir::kCountBlockSize];
  if (!ReadEncoded(block, sizeof block)) return false;
  ByteView view(block, sizeof block);
  for (uint32_t w = 0; w < pubdir::kCountWords; ++w) words[w] = view.U32(4 * w);
  return true;
}

bool Loading::StringData(uint32_t fileLength) {
  const uint64_t total = uint64_t{words[pubdir::kWordTable1Size]} + words[pubdir::kWordTable2Size] +
                         words[pubdir::kWordTable3Size];
  if (total == 0) return false;
  // More than the file holds behind the count block cannot be read whole;
  // refusing it here keeps a hostile size from reaching the allocator.
  if (fileLength < pubdir::kStringDataOffset || total > fileLength - pubdir::kStringDataOffset)
    return false;
  stringSize = static_cast<uint32_t>(total);
  strings = static_cast<uint8_t*>(PlatAlloc(stringSize));
  if (!strings || !ReadEncoded(strings, stringSize)) return false;

  const uint32_t counts[3] = {words[pubdir::kWordTable1Strings], words[pubdir::kWordTable2Strings],
                              words[pubdir::kWordTable3Strings]};
  // Every string takes at least its length byte, so more strings than bytes
  // can never be walked.
  if (uint64_t{counts[0]} + counts[1] + counts[2] > stringSize) return false;
  for (int t = 0; t < 3; ++t) {
    locatorCount[t] = counts[t];
    if (counts[t] == 0) continue;
    locators[t] = static_cast<uint32_t*>(PlatAllocZeroed(counts[t], sizeof(uint32_t)));
    if (!locators[t]) return false;
  }

  // One offset runs through all three tables.
  ByteView view(strings, stringSize);
  uint32_t offset = 0;
  for (int t = 0; t < 3; ++t) {
    for (uint32_t i = 0; i < counts[t]; ++i) {
      uint8_t length;
      if (!view.GetU8(offset, &length) || !view.Has(offset + 1, length)) return false;
      // A detection name is used as zero-terminated text: one without its
      // zero inside its own bytes would be read past its end.
      if (t == 2 && (length == 0 || !std::memchr(strings + offset + 1, 0, length))) return false;
      locators[t][i] = offset;
      offset += 1u + length;
    }
  }
  return true;
}

bool Loading::EntryData(uint32_t fileLength) {
  const uint32_t n1 = words[pubdir::kWordPublisherCount];
  const uint32_t n2 = words[pubdir::kWordCertificateCount];
  const uint32_t n3 = words[pubdir::kWordExclusionCount];
  const uint64_t size = uint64_t{pubdir::kReportingEntrySize} * n1 +
                        uint64_t{pubdir::kReportingEntrySize} * n2 +
                        uint64_t{pubdir::kExclusionEntrySize} * n3;
  if (size == 0) return false;
  const uint32_t behind = fileLength - pubdir::kStringDataOffset - stringSize;  // proven >= 0 above
  if (size > behind) return false;
  const uint32_t entrySize = static_cast<uint32_t>(size);
  entryData = static_cast<uint8_t*>(PlatAlloc(entrySize));
  if (!entryData || !ReadEncoded(entryData, entrySize)) return false;

  if (n1 && !(index.publishers = static_cast<PublisherEntry*>(
                  PlatAllocZeroed(n1, sizeof(PublisherEntry)))))
    return false;
  if (n2 && !(index.certificates = static_cast<CertificateEntry*>(
                  PlatAllocZeroed(n2, sizeof(CertificateEntry)))))
    return false;
  if (n3 && !(index.exclusions = static_cast<ExclusionEntry*>(
                  PlatAllocZeroed(n3, sizeof(ExclusionEntry)))))
    return false;

  ByteView view(entryData, entrySize);
  auto string = [&](int table, uint32_t which, IndexString* out) {
    if (which >= locatorCount[table]) return false;
    uint32_t at = locators[table][which];
    out->length = strings[at];
    out->bytes = strings + at + 1;
    return true;
  };
  auto reporting = [&](uint32_t at, PublisherEntry* e) {
    IndexString name;
    if (!string(0, view.U32(at), &e->first) || !string(1, view.U32(at + 4), &e->second) ||
        !string(2, view.U32(at + 12), &name))
      return false;
    e->verdict = view.U32(at + 8);
    e->name = reinterpret_cast<const char*>(name.bytes);
    e->extra = view.U32(at + 16);
    return true;
  };
  uint32_t at = 0;
  for (uint32_t i = 0; i < n1; ++i, at += pubdir::kReportingEntrySize)
    if (!reporting(at, &index.publishers[i])) return false;
  for (uint32_t i = 0; i < n2; ++i, at += pubdir::kReportingEntrySize)
    if (!reporting(at, &index.certificates[i])) return false;
  for (uint32_t i = 0; i < n3; ++i, at += pubdir::kExclusionEntrySize) {
    ExclusionEntry& e = index.exclusions[i];
    if (!string(0, view.U32(at), &e.first) || !string(1, view.U32(at + 4), &e.second)) return false;
    e.extra = view.U32(at + 8);
  }
  index.publisherCount = n1;
  index.certificateCount = n2;
  index.exclusionCount = n3;
  return true;
}

bool Loading::Matcher() {
  const uint64_t entries = uint64_t{index.publisherCount} + index.certificateCount + index.exclusionCount;
  if (2 * entries > 0xFFFFFFFFu) return false;
  if (!CreateMatcher(static_cast<uint32_t>(2 * entries), &index.matcher)) return false;
  auto add = [&](const IndexString& s, uint32_t identifier, uint32_t kind) {
    return AddString(index.matcher, s.bytes, s.length, identifier, kind, kMatchNoCase, 0) == 1;
  };
  uint32_t id = 0;
  for (uint32_t i = 0; i < index.publisherCount; ++i, ++id)
    if (!add(index.publishers[i].first, id, 0) || !add(index.publishers[i].second, id, 1))
      return false;
  for (uint32_t i = 0; i < index.certificateCount; ++i, ++id)
    if (!add(index.certificates[i].first, id, 0) || !add(index.certificates[i].second, id, 1))
      return false;
  for (uint32_t i = 0; i < index.exclusionCount; ++i, ++id)
    if (!add(index.exclusions[i].first, id, 0) || !add(index.exclusions[i].second, id, 1))
      return false;
  return MatcherFinalised(index.matcher);
}

}  // namespace

int32_t LoadPublisherIndex(const char* path, FileWrapObject* object) {
  if (!path || !object) return 0;
  Loading load;
  load.object = object;
  load.handle = object->Open(path, kOpenReadOnly, 0);
  if (load.handle < 0) {
    load.handle = -1;
    return 0;
  }
  uint32_t storedChecksum = 0;
  bool ok = load.Header(&storedChecksum) && load.CountBlock();
  int32_t fileLength = ok ? object->Length(load.handle) : 0;
  ok = ok && fileLength > 0 && load.StringData(static_cast<uint32_t>(fileLength)) &&
       load.EntryData(static_cast<uint32_t>(fileLength));
  if (ok) load.ReleaseScratch();
  load.CloseFile();
  ok = ok && load.checksum == storedChecksum && load.Matcher();
  if (!ok) {
    load.ReleaseAll();
    return 0;
  }
  FreePublisherIndex();
  gIndex = load.index;
  gIndex.strings = load.strings;
  return 1;
}

void FreePublisherIndex() {
  FreeMatcher(&gIndex.matcher);
  PlatFree(gIndex.exclusions);
  gIndex.exclusions = nullptr;
  PlatFree(gIndex.certificates);
  gIndex.certificates = nullptr;
  PlatFree(gIndex.publishers);
  gIndex.publishers = nullptr;
  PlatFree(gIndex.strings);
  gIndex.strings = nullptr;
  gIndex.publisherCount = gIndex.certificateCount = gIndex.exclusionCount = 0;
}

const PublisherIndex* LoadedPublisherIndex() { return gIndex.matcher ? &gIndex : nullptr; }
