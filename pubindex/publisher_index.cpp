// Loading of "pubdir.inx". Every failure closes the file, releases what this
// load took and answers 0; only a load that passes every check replaces the
// process-wide index.
#include "pubindex/publisher_index.h"

#include <cstring>

#include "frame/le.h"
#include "frame/platform.h"
#include "pubindex/pubdir_format.h"

namespace {

// Loads the publisher index into a temporary holder and publishes it process-wide only once it is
// complete. ReadIndex pulls bytes from FileSource and hands buffers and entries to Loading, whose
// Matcher step then registers both strings of each entry. Success copies the holder's pointers
// into gIndex, which owns them until FreePublisherIndex; failure gives them back through
// ReleaseAll and leaves gIndex as it was.
PublisherIndex gIndex;

// The file, read through the module's file-wrap object.
struct FileSource {
  FileWrapObject* object;
  int32_t handle;

  bool Read(uint8_t* out, uint32_t length) {
    // The file object takes a signed 32-bit length, so a larger one would turn negative in the
    // cast below.
    if (length > 0x7FFFFFFFu) return false;
    return object->Read(handle, out, static_cast<int32_t>(length)) == static_cast<int32_t>(length);
  }
  int64_t Length() { return object->Length(handle); }
  // Clearing the handle makes a second call harmless: ReadIndex closes after the last byte, and
  // LoadPublisherIndex closes again to cover the early refusals.
  void Close() {
    if (handle >= 0) object->Close(handle);
    handle = -1;
  }
};

// What one load holds until it either publishes or gives everything back.
struct Loading {
  uint8_t* strings = nullptr;
  uint32_t* locators[pubdir::kTableCount] = {nullptr, nullptr, nullptr};
  uint8_t* entryData = nullptr;
  PublisherIndex index = {};

  // ---- the sink of pubdir::ReadIndex ----
  uint8_t* StringData(uint32_t size) { return strings = static_cast<uint8_t*>(PlatAlloc(size)); }
  uint32_t* Locators(uint32_t table, uint32_t count) {
    return locators[table] = static_cast<uint32_t*>(PlatAllocZeroed(count, sizeof(uint32_t)));
  }
  uint8_t* EntryData(uint32_t size) { return entryData = static_cast<uint8_t*>(PlatAlloc(size)); }
  // A list with a count of zero keeps its null pointer. If a later allocation fails, the earlier
  // arrays stay in index for ReleaseAll.
  bool Entries(const pubdir::Counts& counts) {
    index.publisherCount = counts.Publishers();
    index.certificateCount = counts.Certificates();
    index.exclusionCount = counts.Exclusions();
    if (index.publisherCount && !(index.publishers = static_cast<PublisherEntry*>(
                                      PlatAllocZeroed(index.publisherCount, sizeof(PublisherEntry)))))
      return false;
    if (index.certificateCount && !(index.certificates = static_cast<CertificateEntry*>(PlatAllocZeroed(
                                        index.certificateCount, sizeof(CertificateEntry)))))
      return false;
    if (index.exclusionCount && !(index.exclusions = static_cast<ExclusionEntry*>(
                                      PlatAllocZeroed(index.exclusionCount, sizeof(ExclusionEntry)))))
      return false;
    return true;
  }
  void Entry(const pubdir::EntryFields& e) {
    // The located offset is that of the length byte, so the text starts one byte further on.
    // Nothing is copied, which ties every entry to the strings buffer.
    auto string = [&](uint32_t table) { return IndexString{strings + e.at[table] + 1, strings[e.at[table]]}; };
    if (e.list == pubdir::EntryList::kExclusion) {
      // Identifiers run on across the lists: with 2 publishers and 3 certificates, identifier 6 is
      // exclusions[1].
      ExclusionEntry& x = index.exclusions[e.identifier - index.publisherCount - index.certificateCount];
      x = {string(pubdir::kFirstTable), string(pubdir::kSecondTable), e.extra};
      return;
    }
    PublisherEntry& p = e.list == pubdir::EntryList::kPublisher
                            ? index.publishers[e.identifier]
                            : index.certificates[e.identifier - index.publisherCount];
    p = {string(pubdir::kFirstTable), string(pubdir::kSecondTable), e.verdict,
         reinterpret_cast<const char*>(strings + e.at[pubdir::kNameTable] + 1), e.extra};
  }

  // Offsets and raw entry data matter only while reading; the strings stay because the finished
  // entries point into them. Pointers are cleared because ReleaseAll runs this again after a
  // failed load.
  void ReleaseScratch() {
    PlatFree(entryData);
    entryData = nullptr;
    for (uint32_t*& l : locators) {
      PlatFree(l);
      l = nullptr;
    }
  }
  void ReleaseAll() {
    ReleaseScratch();
    FreeMatcher(&index.matcher);
    PlatFree(index.exclusions);
    PlatFree(index.certificates);
    PlatFree(index.publishers);
    PlatFree(strings);
    index = {};
    strings = nullptr;
  }

  [[nodiscard]] bool Matcher();
};

bool Loading::Matcher() {
  const uint64_t entries = uint64_t{index.publisherCount} + index.certificateCount + index.exclusionCount;
  // The sum is 64-bit so that doubling cannot wrap before it is compared with the matcher's 32-bit
  // capacity.
  if (2 * entries > 0xFFFFFFFFu) return false;
  // The capacity must equal the number of additions below, since only the one that fills the set
  // finalises it. Two publishers, one certificate and one exclusion give 8 strings under
  // identifiers 0 to 3.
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
  FileSource file{object, object->Open(path, kOpenReadOnly, 0)};
  if (file.handle < 0) return 0;
  Loading load;
  uint8_t header[pubdir::kHeaderSize];
  pubdir::Counts counts;
  const bool read = pubdir::ReadIndex(file, load, header, &counts).why == pubdir::Refusal::kNone;
  file.Close();
  load.ReleaseScratch();
  if (!read || !load.Matcher()) {
    load.ReleaseAll();
    return 0;
  }
  // The old index goes only now, so a failed reload keeps it usable. Pointers taken from its
  // entries are invalid from here on.
  FreePublisherIndex();
  gIndex = load.index;
  // Loading keeps the string buffer outside its index, so it must be handed over separately or the
  // entries' backing memory would lose its owner.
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

// The matcher pointer doubles as the loaded flag: an index is published only with a finalised
// matcher, and FreeMatcher clears it.
const PublisherIndex* LoadedPublisherIndex() { return gIndex.matcher ? &gIndex : nullptr; }
