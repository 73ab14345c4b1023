/*
 * Searches a buffer for many byte strings in one pass. A matcher is created for a fixed number of
 * strings, and adding the last one finalises it: nodes are sorted by their first two bytes, and a
 * table maps each such pair to its first node. A scan looks up the pair at every position, then
 * narrows the candidates by length, last two bytes and full comparison. Nodes point at the
 * caller's string bytes without copying them, so those bytes must outlive the last scan. Hits are
 * returned in an array that the caller may sort and must free.
 */
#include "pubindex/multi_string_matcher.h"

#include "frame/platform.h"

namespace {

constexpr uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 32) : c; }

// The first byte goes in the high half: 'M' (0x4D) and 'Z' (0x5A) give 0x4D5A.
constexpr uint16_t Key(uint8_t first, uint8_t second) {
  return static_cast<uint16_t>((first << 8) | second);
}

// ---- heap sorts ----

void SiftNodes(MatchNode* nodes, uint32_t root, uint32_t size) {
  // Swaps the root with its larger child until neither child is larger. Both subtrees must already
  // be heaps.
  for (;;) {
    uint32_t child = 2 * root + 1;
    if (child >= size) return;
    if (child + 1 < size && nodes[child + 1].headKey > nodes[child].headKey) ++child;
    if (nodes[root].headKey >= nodes[child].headKey) return;
    MatchNode t = nodes[root];
    nodes[root] = nodes[child];
    nodes[child] = t;
    root = child;
  }
}

void HeapSortNodes(MatchNode* nodes, uint32_t size) {
  if (size < 2) return;
  // Builds the heap from the last parent down to the root; with 5 nodes that is index 1, then 0.
  // The loop after it moves the largest key to the end of a shrinking heap, giving ascending order
  // in place. Nodes with equal keys may change their relative order.
  for (uint32_t i = size / 2; i-- > 0;) SiftNodes(nodes, i, size);
  for (uint32_t end = size - 1; end > 0; --end) {
    MatchNode t = nodes[0];
    nodes[0] = nodes[end];
    nodes[end] = t;
    SiftNodes(nodes, 0, end);
  }
}

// Orders by identifier, then kind, then position, so the hits of one string end up together, by
// rising position.
bool HitLess(const SearchHit& a, const SearchHit& b) {
  if (a.identifier != b.identifier) return a.identifier < b.identifier;
  if (a.kind != b.kind) return a.kind < b.kind;
  return a.position < b.position;
}

void SiftHits(SearchHit* hits, uint32_t root, uint32_t size) {
  for (;;) {
    uint32_t child = 2 * root + 1;
    if (child >= size) return;
    if (child + 1 < size && HitLess(hits[child], hits[child + 1])) ++child;
    if (!HitLess(hits[root], hits[child])) return;
    SearchHit t = hits[root];
    hits[root] = hits[child];
    hits[child] = t;
    root = child;
  }
}

// ---- finalisation ----

bool Finalise(MultiStringMatcher* m) {
  // Runs when the last node has been filled but not yet counted, so the loops here go by capacity
  // rather than count.
  uint32_t shortest = 0xFFFFFFFF, longest = 0;
  for (uint32_t i = 0; i < m->capacity; ++i) {
    uint32_t length = m->nodes[i].length;
    if (length < shortest) shortest = length;
    if (length > longest) longest = length;
  }
  m->shortest = shortest;
  m->longest = longest;
  // One string of unsuitable length fails the whole set. This check must come before the keys are
  // built, because they read two bytes at each end of a string.
  if (shortest < kMinMatchLength || shortest > kMaxMatchLength || longest < kMinMatchLength ||
      longest > kMaxMatchLength)
    return false;

  for (uint32_t i = 0; i < m->capacity; ++i) {
    MatchNode& n = m->nodes[i];
    // The head key is upper-cased even for case-sensitive strings, so one lookup per position
    // serves both sorts. The tail key and NodeMatches apply the exact case later.
    n.headKey = Key(Upper(n.bytes[0]), Upper(n.bytes[1]));
    uint8_t a = n.bytes[n.length - 2], b = n.bytes[n.length - 1];
    if (n.caseFlag & kMatchNoCase) {
      a = Upper(a);
      b = Upper(b);
    }
    n.tailKey = Key(a, b);
  }
  for (uint32_t k = 0; k < kHeadTableSize; ++k) m->headTable[k] = kNoNode;
  HeapSortNodes(m->nodes, m->capacity);
  // After the sort equal keys are adjacent, and the table keeps the first index of each run: keys
  // 0x4142, 0x4142, 0x4D5A give entries 0 and 2.
  for (uint32_t i = 0; i < m->capacity; ++i)
    if (m->headTable[m->nodes[i].headKey] == kNoNode) m->headTable[m->nodes[i].headKey] = i;
  return true;
}

// Reads n.length bytes from at, so the caller must first make sure that many remain.
bool NodeMatches(const MatchNode& n, const uint8_t* at) {
  const bool noCase = (n.caseFlag & kMatchNoCase) != 0;
  const bool wild = (n.caseFlag & kMatchWildcard) != 0;
  for (uint32_t i = 0; i < n.length; ++i) {
    uint8_t want = n.bytes[i], got = at[i];
    if (wild && want == n.wildcard) continue;
    if (want == got) continue;
    if (noCase && Upper(want) == Upper(got)) continue;
    return false;
  }
  return true;
}

// The hits of one scan, in a growing array of the call's own.
struct HitList {
  SearchHit* items = nullptr;
  uint32_t count = 0;
  uint32_t capacity = 0;

  bool Contains(uint32_t kind, uint32_t identifier) const {
    for (uint32_t i = 0; i < count; ++i)
      if (items[i].kind == kind && items[i].identifier == identifier) return true;
    return false;
  }
  // False when the hit cannot be stored for want of memory.
  bool Append(uint32_t position, uint32_t kind, uint32_t identifier) {
    if (count == capacity) {
      constexpr uint32_t kMaxItems = 0xFFFFFFFFu / sizeof(SearchHit);
      if (capacity >= kMaxItems) return false;
      // Grows 64, 128, 256 and so on, capped so that the byte size still fits in 32 bits.
      uint32_t grown = capacity == 0 ? 64 : (capacity > kMaxItems / 2 ? kMaxItems : capacity * 2);
      auto* bigger = static_cast<SearchHit*>(PlatAlloc(grown * static_cast<uint32_t>(sizeof(SearchHit))));
      // The old array is still in place here, so hits already stored survive a failed growth.
      if (!bigger) return false;
      for (uint32_t i = 0; i < count; ++i) bigger[i] = items[i];
      PlatFree(items);
      items = bigger;
      capacity = grown;
    }
    items[count++] = SearchHit{position, kind, identifier};
    return true;
  }
  ~HitList() { PlatFree(items); }
};

}  // namespace

// capacity must be the exact number of strings to come: until that many have been added, FindAll
// refuses the matcher.
int32_t CreateMatcher(uint32_t capacity, MultiStringMatcher** place) {
  if (capacity == 0 || !place) return 0;
  *place = nullptr;
  auto* m = static_cast<MultiStringMatcher*>(PlatAllocZeroed(1, sizeof(MultiStringMatcher)));
  if (!m) return 0;
  if (capacity > 0xFFFFFFFFu / sizeof(MatchNode)) {
    PlatFree(m);
    return 0;
  }
  m->nodes = static_cast<MatchNode*>(PlatAllocZeroed(capacity, sizeof(MatchNode)));
  if (!m->nodes) {
    PlatFree(m);
    return 0;
  }
  m->capacity = capacity;
  *place = m;
  return 1;
}

int32_t AddString(MultiStringMatcher* m, const uint8_t* bytes, uint32_t length, uint32_t identifier,
                  uint32_t kind, uint8_t caseFlag, uint8_t wildcard) {
  // A string longer than kMaxMatchLength is not refused here; it makes the last AddString fail,
  // when Finalise checks the lengths.
  if (!m || !bytes || length < kMinMatchLength || length == 0xFFFFFFFF) return 0;
  if (m->broken || m->count >= m->capacity) return 0;
  MatchNode& n = m->nodes[m->count];
  n.kind = kind;
  n.identifier = identifier;
  n.length = length;
  n.bytes = bytes;
  n.headKey = 0;
  n.tailKey = 0;
  n.caseFlag = caseFlag;
  n.wildcard = wildcard;
  // Finalising comes before the count goes up, so a failure never leaves a matcher that looks
  // complete. broken is permanent: the matcher can then only be freed.
  if (m->count + 1 == m->capacity && !Finalise(m)) {
    m->broken = 1;
    return 0;
  }
  ++m->count;
  return 1;
}

bool MatcherFinalised(const MultiStringMatcher* m) {
  return m && !m->broken && m->count == m->capacity;
}

int32_t FindAll(const MultiStringMatcher* m, const uint8_t* buffer, uint32_t n, uint32_t mode,
                SearchHit** hits, uint32_t* count) {
  if (!hits || !count) return 0;
  *hits = nullptr;
  *count = 0;
  if (!MatcherFinalised(m) || !buffer || n < m->shortest) return 0;

  HitList found;
  // Stops where even the shortest string no longer fits: with n = 10 and shortest = 4, p runs from
  // 0 to 6. The first condition keeps buffer[p + 1] inside the buffer.
  for (uint32_t p = 0; p < n - 1 && n - p >= m->shortest; ++p) {
    const uint16_t key = Key(Upper(buffer[p]), Upper(buffer[p + 1]));
    // Walks the run of nodes sharing this key. An unused key gives kNoNode, which must not be
    // below capacity for the loop to end at once.
    for (uint32_t i = m->headTable[key]; i < m->capacity && m->nodes[i].headKey == key; ++i) {
      const MatchNode& node = m->nodes[i];
      // Subtracting avoids the wrap that p + node.length could have; the tail read below depends
      // on this check.
      if (node.length > n - p) continue;
      uint8_t a = buffer[p + node.length - 2], b = buffer[p + node.length - 1];
      if (node.caseFlag & kMatchNoCase) {
        a = Upper(a);
        b = Upper(b);
      }
      if (Key(a, b) != node.tailKey) continue;
      if (!NodeMatches(node, buffer + p)) continue;
      // Strings that share kind and identifier count as one here. In other modes each position is
      // reported, overlapping hits included.
      if (mode == kFindFirstOfEach && found.Contains(node.kind, node.identifier)) continue;
      // A hit that finds no memory is dropped; the scan goes on.
      (void)found.Append(p, node.kind, node.identifier);
    }
  }
  // Finding nothing returns 0, just like a bad argument or lack of memory.
  if (found.count == 0) return 0;
  // The caller gets a copy of exact size, to be released with FreeHits; the working array goes
  // with found.
  auto* out = static_cast<SearchHit*>(PlatAlloc(found.count * static_cast<uint32_t>(sizeof(SearchHit))));
  if (!out) return 0;
  for (uint32_t i = 0; i < found.count; ++i) out[i] = found.items[i];
  *hits = out;
  *count = found.count;
  return 1;
}

void SortHits(SearchHit* hits, uint32_t count) {
  if (!hits || count < 2) return;
  for (uint32_t i = count / 2; i-- > 0;) SiftHits(hits, i, count);
  for (uint32_t end = count - 1; end > 0; --end) {
    SearchHit t = hits[0];
    hits[0] = hits[end];
    hits[end] = t;
    SiftHits(hits, 0, end);
  }
}

void FreeHits(SearchHit* hits) {
  if (hits) PlatFree(hits);
}

// Frees the nodes before the matcher that points to them, and leaves the strings' bytes to the
// caller. Clearing the pointer makes a second call do nothing.
void FreeMatcher(MultiStringMatcher** place) {
  if (!place || !*place) return;
  PlatFree((*place)->nodes);
  PlatFree(*place);
  *place = nullptr;
}
