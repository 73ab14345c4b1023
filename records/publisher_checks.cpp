// The checks of the three "PUA.DigiCertificate.DC" records. Each reads a
// window of the file, looks for every string of the publisher index in it,
// and reports the entry whose strings it found: its detection name goes into
// the engine's name buffer and its verdict is the answer.
//
//   PublisherCheck    6648   the certificate table, or the file's last bytes   PublisherEntry
//   CertificateCheck  6649   the certificate table, from its start             CertificateEntry
//   CodeSigningCheck  10124  the last 12288 bytes, when they hold a marker     PublisherEntry
#include <emmintrin.h>

#include <bit>
#include <cstring>

#include "frame/le.h"
#include "frame/observer.h"
#include "frame/platform.h"
#include "peio/read_at.h"
#include "pemodel/pe_headers.h"
#include "pemodel/pe_sections.h"
#include "pubindex/pubdir_format.h"
#include "pubindex/publisher_index.h"
#include "records/checks.h"

namespace {

constexpr int32_t kCertificateDirectory = VORIDEV1_DIRECTORY_SECURITY;
constexpr uint32_t kWindowSize = 8192;
constexpr int32_t kWholeTableAbove = 2048;  // PublisherCheck takes a table whole above this size
constexpr uint32_t kCodeSigningWindow = 12288;
constexpr uint32_t kMarkerScanMargin = 32;  // markers are looked for while i < 12288 - 32

// What a check writes into the engine's name buffer fits the size the
// interface promises the engine.
static_assert(pubdir::kMaxReportedNameLength + 1 <= VORIDEV1_NAME_BUFFER_MIN);

constexpr char kMarkerJoined[] = " CodeSigning ";
constexpr char kMarkerSpaced[] = " Code Signing ";
static_assert(kMarkerJoined[0] == ' ' && kMarkerJoined[1] == 'C' && kMarkerSpaced[0] == ' ' &&
                  kMarkerSpaced[1] == 'C',
              "the search keys on the space and the C");

// The stages of the three checks, as an explanation reads them.
enum class PublisherStage : uint8_t {
  kNoTable,
  kNoOverlay,
  kUnreadWindow,
  kShortTable,
  kBuffer,
  kNoMarker,
  kNoStrings,
  kExcluded,
  kNoEntry,
  kLongName,
  kEntry,
  kCount
};

}  // namespace

template <>
struct observe::StageRules<PublisherStage> {
  static constexpr const char* kRule = "publisher index";
  static constexpr observe::StageRow<PublisherStage> kRows[] = {
      {PublisherStage::kNoTable, "certificate table", "the certificate directory cannot be read"},
      {PublisherStage::kNoOverlay, "overlay", "the image has no overlay offset"},
      {PublisherStage::kUnreadWindow, "window", "the {length} bytes at {offset} cannot be read"},
      {PublisherStage::kShortTable, "window",
       "read {got} of the certificate table's {length} bytes at {offset}"},
      {PublisherStage::kBuffer, "window", "PlatformLib gives no buffer of {size} bytes"},
      {PublisherStage::kNoMarker, "marker",
       "no \" CodeSigning \" or \" Code Signing \" in the last {length} bytes"},
      {PublisherStage::kNoStrings, "search",
       "no string of the publisher index in the {length} bytes at {offset}"},
      {PublisherStage::kExcluded, "exclusion",
       "{hits} strings found, among them exclusion entry {entry}: no verdict"},
      {PublisherStage::kNoEntry, "entries",
       "{hits} strings found in the {length} bytes at {offset}, but no {kind} entry stops the walk"},
      {PublisherStage::kLongName, "entries", "entry {entry}'s name is longer than {maximum}"},
      {PublisherStage::kEntry, "entries",
       "{kind} entry {entry} found in the {length} bytes at {offset}: {name}, verdict {verdict}"},
  };
};

namespace {

using observe::Hex;
using observe::Number;
using observe::Text;

// Where the window was read, for the readings.
struct Window {
  const uint8_t* bytes;
  uint32_t length;
  uint32_t offset;
};

enum class Exclusion { BothStrings, FirstString };
enum class Reporting { Publishers, Certificates };

bool BeginsPair(const SearchHit* hits, uint32_t count, uint32_t i) {
  return hits[i].kind == 0 && i + 1 < count && hits[i + 1].kind == 1 &&
         hits[i + 1].identifier == hits[i].identifier;
}

// Step 1 of the shared reading: every occurrence in the window, sorted by
// identifier, kind and position. False when nothing was found.
bool Search(const PublisherIndex* index, const uint8_t* window, uint32_t length, SearchHit** hits,
            uint32_t* count) {
  if (!index || !FindAll(index->matcher, window, length, kFindEvery, hits, count)) return false;
  SortHits(*hits, *count);
  return true;
}

// The exclusion and reporting walks over sorted hits; releases the hits.
int32_t Interpret(const PublisherIndex* index, SearchHit* hits, uint32_t count, Exclusion exclusion,
                  Reporting reporting, char* nameBuffer, const Window& window) {
  const VerdictObserver* observer = CurrentObserver();
  const uint32_t n1 = index->publisherCount, n2 = index->certificateCount;
  const uint32_t exclusionStart = n1 + n2, exclusionEnd = n1 + n2 + index->exclusionCount;
  for (uint32_t i = 0; i < count; ++i) {
    const SearchHit& h = hits[i];
    if (h.kind != 0 || h.identifier < exclusionStart || h.identifier >= exclusionEnd) continue;
    if (exclusion == Exclusion::FirstString || BeginsPair(hits, count, i)) {
      Note<PublisherStage::kExcluded>(observer, false, Number(count), Number(h.identifier));
      FreeHits(hits);
      return 0;
    }
  }

  const uint32_t first = reporting == Reporting::Publishers ? 0 : n1;
  const uint32_t end = reporting == Reporting::Publishers ? n1 : n1 + n2;
  const PublisherEntry* found = nullptr;
  for (uint32_t i = 0; i < count && !found; ++i) {
    const SearchHit& h = hits[i];
    if (h.kind != 0 || h.identifier < first || h.identifier >= end) continue;
    const PublisherEntry* entry = reporting == Reporting::Publishers
                                      ? &index->publishers[h.identifier]
                                      : &index->certificates[h.identifier - n1];
    // A publisher entry with verdict 0 stops the walk on its first string
    // alone; being found first, it hides every entry with a higher identifier.
    bool stops = BeginsPair(hits, count, i) ||
                 (reporting == Reporting::Publishers && entry->verdict == 0);
    if (stops) found = entry;
  }
  FreeHits(hits);
  const char* kind = reporting == Reporting::Publishers ? "publisher" : "certificate";
  if (!found) {
    Note<PublisherStage::kNoEntry>(observer, false, Number(count), Number(window.length),
                                   Hex(window.offset), Text(kind));
    return 0;
  }
  if (!nameBuffer) return 0;

  // The loader made sure every name ends with a zero inside its own bytes.
  const uint32_t entryNumber = static_cast<uint32_t>(
      found - (reporting == Reporting::Publishers ? index->publishers : index->certificates));
  size_t nameLength = strnlen(found->name, pubdir::kMaxReportedNameLength + 1);
  if (nameLength > pubdir::kMaxReportedNameLength) {
    Note<PublisherStage::kLongName>(observer, false, Number(entryNumber),
                                    Number(pubdir::kMaxReportedNameLength));
    return 0;
  }
  std::memcpy(nameBuffer, found->name, nameLength + 1);
  Note<PublisherStage::kEntry>(observer, found->verdict != 0, Text(kind), Number(entryNumber),
                               Number(window.length), Hex(window.offset),
                               Text(found->name, static_cast<uint32_t>(nameLength)),
                               Number(found->verdict));
  return static_cast<int32_t>(found->verdict);
}

// Step 1 as the checks take it: nothing found is told with the window.
bool SearchWindow(const PublisherIndex* index, const Window& window, SearchHit** hits,
                  uint32_t* count) {
  if (Search(index, window.bytes, window.length, hits, count)) return true;
  Note<PublisherStage::kNoStrings>(CurrentObserver(), false, Number(window.length),
                                   Hex(window.offset));
  return false;
}

int32_t SearchAndReport(const Window& window, Exclusion exclusion, Reporting reporting,
                        char* nameBuffer) {
  const PublisherIndex* index = LoadedPublisherIndex();
  SearchHit* hits = nullptr;
  uint32_t count = 0;
  if (!SearchWindow(index, window, &hits, &count)) return 0;
  return Interpret(index, hits, count, exclusion, reporting, nameBuffer, window);
}

bool CertificateTable(PeImage* image, PeDataDirectory* table) {
  if (image && ImageDirectory(image, kCertificateDirectory, table)) return true;
  Note<PublisherStage::kNoTable>(CurrentObserver(), false);
  return false;
}

void TellUnread(uint32_t length, uint32_t offset) {
  Note<PublisherStage::kUnreadWindow>(CurrentObserver(), false, Number(length), Hex(offset));
}

// Both markers begin with " C": the candidates are the positions whose two
// bytes are a space and a C, found sixteen at a time (SSE2), each then
// compared with the two forms.
bool HoldsCodeSigningMarker(const uint8_t* window) {
  const ByteView view(window, kCodeSigningWindow);
  const uint32_t end = kCodeSigningWindow - kMarkerScanMargin;  // a marker begins below end
  auto marker = [&](uint32_t i) {
    return view.Equals(i, kMarkerJoined, sizeof kMarkerJoined - 1) ||
           view.Equals(i, kMarkerSpaced, sizeof kMarkerSpaced - 1);
  };
  const __m128i space = _mm_set1_epi8(' '), letter = _mm_set1_epi8('C');
  uint32_t i = 0;
  for (; end - i >= 16 && view.Has(i, 17); i += 16) {
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + i));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(window + i + 1));
    uint32_t bits = static_cast<uint32_t>(_mm_movemask_epi8(
        _mm_and_si128(_mm_cmpeq_epi8(here, space), _mm_cmpeq_epi8(next, letter))));
    for (; bits; bits &= bits - 1)
      if (marker(i + static_cast<uint32_t>(std::countr_zero(bits)))) return true;
  }
  for (; i < end; ++i)
    if (marker(i)) return true;
  return false;
}

}  // namespace

int32_t PublisherCheck(RECORD_CHECK_PARAMETERS) {
  PeDataDirectory table;
  if (!CertificateTable(image, &table)) return 0;
  const uint32_t o = table.VirtualAddress;
  const int32_t s = static_cast<int32_t>(table.Size);
  const uint32_t l = (s > kWholeTableAbove && s < static_cast<int32_t>(kWindowSize))
                         ? static_cast<uint32_t>(s) : kWindowSize;
  const int32_t overlay = ImageOverlayOffset(image);
  if (overlay == -1) {
    Note<PublisherStage::kNoOverlay>(CurrentObserver(), false);
    return 0;
  }

  // Unsigned 32-bit comparisons, wrapping on purpose: a file shorter than the
  // window makes fileSize - 8192 huge and moves the window to the end.
  const uint32_t end = o + l;
  uint32_t start = o;
  if (end >= fileSize || end < static_cast<uint32_t>(overlay) || end < fileSize - kWindowSize)
    start = fileSize - l;

  uint8_t window[kWindowSize];
  int32_t got = 0;
  if (!ReadAt(object, handle, static_cast<int32_t>(fileSize), static_cast<int32_t>(start),
              static_cast<int32_t>(l), kWindowSize, window, &got, 1)) {
    TellUnread(l, start);
    return 0;
  }
  return SearchAndReport({window, static_cast<uint32_t>(got), start}, Exclusion::BothStrings,
                         Reporting::Publishers, nameBuffer);
}

int32_t CertificateCheck(RECORD_CHECK_PARAMETERS) {
  PeDataDirectory table;
  if (!CertificateTable(image, &table)) return 0;
  const int32_t s = static_cast<int32_t>(table.Size);
  const int32_t l = s < static_cast<int32_t>(kWindowSize) ? s : static_cast<int32_t>(kWindowSize);

  uint8_t window[kWindowSize];
  int32_t got = 0;
  if (!ReadAt(object, handle, static_cast<int32_t>(fileSize),
              static_cast<int32_t>(table.VirtualAddress), l, kWindowSize, window, &got, 1)) {
    TellUnread(static_cast<uint32_t>(l), table.VirtualAddress);
    return 0;
  }
  if (got != l) {
    Note<PublisherStage::kShortTable>(CurrentObserver(), false, Number(static_cast<uint32_t>(got)),
                                      Number(static_cast<uint32_t>(l)), Hex(table.VirtualAddress));
    return 0;
  }
  return SearchAndReport({window, static_cast<uint32_t>(got), table.VirtualAddress},
                         Exclusion::FirstString, Reporting::Certificates, nameBuffer);
}

int32_t CodeSigningCheck(RECORD_CHECK_PARAMETERS) {
  PeDataDirectory table;
  if (!CertificateTable(image, &table)) return 0;
  auto* window = static_cast<uint8_t*>(PlatAlloc(kCodeSigningWindow));
  if (!window) {
    Note<PublisherStage::kBuffer>(CurrentObserver(), false, Number(kCodeSigningWindow));
    return 0;
  }
  int32_t got = 0;
  const uint32_t start = fileSize - kCodeSigningWindow;  // wraps for a short file: ReadAt refuses it
  if (!ReadAt(object, handle, static_cast<int32_t>(fileSize), static_cast<int32_t>(start),
              kCodeSigningWindow, kCodeSigningWindow, window, &got, 1) ||
      got != static_cast<int32_t>(kCodeSigningWindow)) {
    TellUnread(kCodeSigningWindow, start);
    PlatFree(window);
    return 0;
  }
  if (!HoldsCodeSigningMarker(window)) {
    Note<PublisherStage::kNoMarker>(CurrentObserver(), false, Number(kCodeSigningWindow));
    PlatFree(window);
    return 0;
  }
  const PublisherIndex* index = LoadedPublisherIndex();
  SearchHit* hits = nullptr;
  uint32_t count = 0;
  const Window searched{window, kCodeSigningWindow, start};
  const bool any = SearchWindow(index, searched, &hits, &count);
  PlatFree(window);
  if (!any) return 0;
  return Interpret(index, hits, count, Exclusion::BothStrings, Reporting::Publishers, nameBuffer,
                   searched);
}
