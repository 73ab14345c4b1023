// A fixed-capacity set of strings looked for all at once in a buffer. Strings
// are added until the set is full; the addition that fills it finalises the
// set into nodes sorted by their first two bytes and a table that gives, for
// each two-byte head key, the first node with that key. A scan then costs one
// table lookup per buffer position, and the tail key (the string's last two
// bytes) rejects most candidates before the full comparison.
//
// All memory comes from PlatformLib. The matcher does not copy the strings:
// their bytes must outlive it.
#pragma once

#include <cstddef>
#include <cstdint>

// Bits of a node's case flag.
inline constexpr uint8_t kMatchNoCase = 0x1;    // compare without regard to ASCII case
inline constexpr uint8_t kMatchWildcard = 0x2;  // the wildcard byte matches any byte

// FindAll modes.
inline constexpr uint32_t kFindEvery = 0;       // every occurrence
inline constexpr uint32_t kFindFirstOfEach = 1; // the first occurrence of each (kind, identifier)

struct MatchNode {
  uint32_t kind;        // 0 or 1: which string of its entry
  uint32_t identifier;  // the entry identifier
  uint32_t length;
  const uint8_t* bytes;
  uint16_t headKey;     // first two bytes, upper-cased
  uint16_t tailKey;     // last two bytes, upper-cased for a case-free node
  uint8_t caseFlag;
  uint8_t wildcard;
};

inline constexpr uint32_t kHeadTableSize = 65536;
inline constexpr uint32_t kNoNode = 0xFFFFFFFF;
inline constexpr uint32_t kMinMatchLength = 4;
inline constexpr uint32_t kMaxMatchLength = 65535;

struct MultiStringMatcher {
  uint32_t capacity;
  uint32_t shortest;
  uint32_t longest;
  uint32_t count;       // finalised exactly when count == capacity
  uint32_t broken;      // 1 once a finalisation failed: never usable again
  MatchNode* nodes;     // capacity nodes
  uint32_t headTable[kHeadTableSize];
};

// One occurrence: 12 bytes, position first.
struct SearchHit {
  uint32_t position;
  uint32_t kind;
  uint32_t identifier;
};
static_assert(sizeof(SearchHit) == 12);
static_assert(offsetof(SearchHit, position) == 0 && offsetof(SearchHit, kind) == 4 &&
              offsetof(SearchHit, identifier) == 8);

// 1 with a new empty matcher in *place; 0 when capacity is 0, place is null
// or memory runs out (nothing is left allocated).
[[nodiscard]] int32_t CreateMatcher(uint32_t capacity, MultiStringMatcher** place);

// 1 when added; 0 when the matcher or the bytes are null, the length is below
// 4 or 0xFFFFFFFF, the matcher is full, or the finalisation that this addition
// triggers fails.
[[nodiscard]] int32_t AddString(MultiStringMatcher* matcher, const uint8_t* bytes, uint32_t length,
                                uint32_t identifier, uint32_t kind, uint8_t caseFlag,
                                uint8_t wildcard);

// True once the last string was added and the finalisation succeeded.
[[nodiscard]] bool MatcherFinalised(const MultiStringMatcher* matcher);

// 1 with *hits (release with FreeHits) and *count; 0 when the matcher is not
// finalised, the buffer is shorter than the shortest string, nothing was found
// or memory runs out. Hits come in the order found: by position, then by node
// order.
[[nodiscard]] int32_t FindAll(const MultiStringMatcher* matcher, const uint8_t* buffer,
                              uint32_t length, uint32_t mode, SearchHit** hits, uint32_t* count);

// Ascending by identifier, then kind, then position.
void SortHits(SearchHit* hits, uint32_t count);
void FreeHits(SearchHit* hits);

// Releases the node array and the matcher and clears *place.
void FreeMatcher(MultiStringMatcher** place);
