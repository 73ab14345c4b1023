// The publisher index: the file "pubdir.inx" beside the module, loaded once at
// start-up and only read afterwards. It holds three lists of entries, each
// naming two strings that are looked for in a file's signature data:
//
//   PublisherEntry    identifiers 0 .. N1-1             verdict and name
//   CertificateEntry  identifiers N1 .. N1+N2-1         verdict and name
//   ExclusionEntry    identifiers N1+N2 .. N1+N2+N3-1   no report
//
// The matcher holds both strings of every entry: kind 0 the first, kind 1
// the second, with the entry's identifier.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"
#include "pubindex/multi_string_matcher.h"

// A string of table 1 or 2: its bytes (no terminator) and its length byte.
struct IndexString {
  const uint8_t* bytes;
  uint8_t length;
};

struct PublisherEntry {
  IndexString first;
  IndexString second;
  uint32_t verdict;
  const char* name;  // zero-terminated within its stored length
  uint32_t extra;    // carried, not used
};
typedef PublisherEntry CertificateEntry;

struct ExclusionEntry {
  IndexString first;
  IndexString second;
  uint32_t extra;  // carried, not used
};

struct PublisherIndex {
  uint8_t* strings;  // the decoded string data; every entry points into it
  PublisherEntry* publishers;
  CertificateEntry* certificates;
  ExclusionEntry* exclusions;
  uint32_t publisherCount;    // N1
  uint32_t certificateCount;  // N2
  uint32_t exclusionCount;    // N3
  MultiStringMatcher* matcher;
};

// 1 when the index at path was loaded through object, 0 otherwise; a failed
// load closes the file and leaves nothing allocated.
[[nodiscard]] int32_t LoadPublisherIndex(const char* path, FileWrapObject* object);
// Releases everything of the loaded index; safe when nothing is loaded.
void FreePublisherIndex();
// The loaded index, or null while none is loaded.
[[nodiscard]] const PublisherIndex* LoadedPublisherIndex();
