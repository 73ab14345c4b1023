// The detector table: catalogue order, every entry for PE32 files except
// entry 48, the only one for PE32+ files.
#include "detectors/catalogue.h"
#include "detectors/probes.h"
#include "detectors/structural_detector.h"

#include <initializer_list>
#include <iterator>

// Declared extern in structural_detector.h, so the definition has external
// linkage and stays a constant expression for the checks below.
constexpr DetectorEntry DetectorTable[kDetectorCount] = {
    {DetectEntry01, kKindPe32}, {DetectEntry02, kKindPe32}, {DetectEntry03, kKindPe32},
    {DetectEntry04, kKindPe32}, {DetectEntry05, kKindPe32}, {DetectEntry06, kKindPe32},
    {DetectEntry07, kKindPe32}, {DetectEntry08, kKindPe32}, {DetectEntry09, kKindPe32},
    {DetectEntry10, kKindPe32}, {DetectEntry11, kKindPe32}, {DetectEntry12, kKindPe32},
    {DetectEntry13, kKindPe32}, {DetectEntry14, kKindPe32}, {DetectEntry15, kKindPe32},
    {DetectEntry16, kKindPe32}, {DetectEntry17, kKindPe32}, {DetectEntry18, kKindPe32},
    {DetectEntry19, kKindPe32}, {DetectEntry20, kKindPe32}, {DetectEntry21, kKindPe32},
    {DetectEntry22, kKindPe32}, {DetectEntry23, kKindPe32}, {DetectEntry24, kKindPe32},
    {DetectEntry25, kKindPe32}, {DetectEntry26, kKindPe32}, {DetectEntry27, kKindPe32},
    {DetectEntry28, kKindPe32}, {DetectEntry29, kKindPe32}, {DetectEntry30, kKindPe32},
    {DetectEntry31, kKindPe32}, {DetectEntry32, kKindPe32}, {DetectEntry33, kKindPe32},
    {DetectEntry34, kKindPe32}, {DetectEntry35, kKindPe32}, {DetectEntry36, kKindPe32},
    {DetectEntry37, kKindPe32}, {DetectEntry38, kKindPe32}, {DetectEntry39, kKindPe32},
    {DetectEntry40, kKindPe32}, {DetectEntry41, kKindPe32}, {DetectEntry42, kKindPe32},
    {DetectEntry43, kKindPe32}, {DetectEntry44, kKindPe32}, {DetectEntry45, kKindPe32},
    {DetectEntry46, kKindPe32}, {DetectEntry47, kKindPe32}, {DetectEntry48, kKindPe32Plus},
    {DetectEntry49, kKindPe32}, {DetectEntry50, kKindPe32},
};

static_assert(std::size(DetectorTable) == kDetectorCount, "the catalogue has 50 entries");

// Runs at compile time over zero-based indexes, while catalogue numbers start at 1: i = 47 is
// entry 48 and must hold the PE32+ mask. A row dropped from the middle moves later rows up, and
// the slots left at the end are zero-filled with mask 0, so either slip stops the build here.
constexpr bool MasksAsCatalogued() {
  for (uint32_t i = 0; i < kDetectorCount; ++i) {
    const uint32_t want = i + 1 == 48 ? kKindPe32Plus : kKindPe32;
    if (DetectorTable[i].mask != want) return false;
  }
  return true;
}
// The dispatcher runs a detector when its mask covers the file's kind: for a PE32+ file, 1 & 2
// gives 0 and the row is skipped, while 2 & 2 gives 2 and it runs.
static_assert(MasksAsCatalogued(), "every mask is 1 but entry 48's, which is 2");


// The bounds are unknown here, so a null pointer must end each of these arrays.
extern const EntryDescription* const kCatalogue01To16[];
extern const EntryDescription* const kCatalogue17To34[];
extern const EntryDescription* const kCatalogue29And30[];
extern const EntryDescription* const kCatalogue35To50[];

// Linear search by the description's own number field, not by its position; the first match wins
// if a number occurs twice.
const EntryDescription* CatalogueDescription(uint32_t number) {
  for (const EntryDescription* const* part :
       {kCatalogue01To16, kCatalogue17To34, kCatalogue29And30, kCatalogue35To50})
    for (const EntryDescription* const* description = part; *description; ++description)
      if ((*description)->number == number) return *description;
  // No array describes this number, so the caller gets null.
  return nullptr;
}
