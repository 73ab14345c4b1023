// The catalogue's header values, copied by hand from each entry's text and
// not from the profile rows in detectors/: every check takes a snapshot that
// meets the entry's profile (solved for the sub-profile named by choices),
// sets one field to a value the entry accepts or refuses, and asks the
// interpreter. The fixtures of the other catalogue tests are solved from the
// rows themselves, so a mistyped bound, a range written as a single value,
// "has bits" written as equality, a version test on the major number that
// also tests the minor one (or the reverse), or a case-sensitive name
// compared without regard to case would pass them; these checks turn it
// around.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <string>
#include <vector>

#include "detectors/catalogue.h"
#include "detectors/probes.h"
#include "tests/detectors/detector_fixture.h"

namespace vxtest {
namespace {

using enum Field;

// A row is a series of trials on one field. The first test solves a base snapshot for `entry` and
// `choices`, then puts each value of `met` and of `missed` into `field` on a fresh copy of it.
// Values are not combined, so a row says nothing about how two fields depend on each other. Band,
// Set and Eb fill the members by position, so a change of their order here has to be made in those
// brace lists too.
struct Check {
  uint32_t entry;
  // One index for each AnyOf row met while solving, in the order they are met. Rows of one entry
  // differ here when the accepted value depends on the alternative: entry 30 takes kBaseOfData
  // 0x7D000 with {0, 0} and 0x8D000 with {0, 1}. The indices steer the solving alone; the verdict
  // is asked of the whole profile.
  std::vector<int> choices;  // the sub-profile the base snapshot meets
  // kFileSize is the exception among the fields used here: the test does not write it into the
  // snapshot but passes it to the interpreter as the size beside it.
  Field field;
  // SetField and GetField receive it together with `field`. Band and Set leave it 0; Eb sets it,
  // so Eb(13, 5, 0xE9) is a trial on the entry byte with index 5.
  uint16_t index;  // EB index for kEntryByte
  // Each must be accepted with the rest of the base as solved, so a value belongs under the
  // choices it goes with. For entry 20, kEntrySectionSizeOfRawData 0x36E00 is met under {1} and
  // missed under {0}, where 0 is the value met.
  std::vector<uint32_t> met;
  // Each must be refused by the whole profile, not just by the chosen alternative, while the other
  // fields stay as solved. The list may be empty; the row then shows acceptance alone, which is
  // how a field the entry does not test is written: entry 9 has kMajorSubsystemVersion 9 as met
  // and nothing as missed.
  std::vector<uint32_t> missed;
};

using Choices = std::vector<int>;
using Values = std::vector<uint32_t>;

// a–b: both ends met, one beyond each end missed.
Check Band(uint32_t entry, Choices choices, Field field,
           std::initializer_list<std::pair<uint32_t, uint32_t>> spans) {
  // Both lists start empty and grow span by span. The index stays 0, so this helper does not suit
  // kEntryByte at other indices; Eb covers those.
  Check c{entry, std::move(choices), field, 0, {}, {}};
  // The ends of all spans land in one row, so a number just outside one span must not lie inside
  // another. Entry 2's kSizeOfCode, 0x65000-0x65500 and 0xCC000-0xCD000, gives missed 0x64FFF,
  // 0x65501, 0xCBFFF and 0xCD001, each outside both. Two spans that touch have to be written as
  // one, or the test would demand refusal of an accepted number. Numbers between the ends are not
  // tried.
  for (auto [lo, hi] : spans) {
    c.met.push_back(lo);
    c.met.push_back(hi);
    // A span from 0 has nothing below it. The unsigned subtraction would wrap to 0xFFFFFFFF, which
    // is no neighbour of the span and might be a value the entry accepts through another one.
    if (lo != 0) c.missed.push_back(lo - 1);
    // The same at the top, where adding one would wrap to 0. This knows the 32-bit limit alone:
    // for a 16-bit field a span ending at 0xFFFF would yield 0x10000, which the field cannot hold,
    // and the read-back in the test would stop there. Such a row needs Set with values that fit.
    if (hi != 0xFFFFFFFFu) c.missed.push_back(hi + 1);
  }
  return c;
}
// The common case of one span. Entry 1's kAddressOfEntryPoint, 0x16000 to 0x17000, becomes met
// {0x16000, 0x17000} and missed {0x15FFF, 0x17001}.
Check Band(uint32_t entry, Choices choices, Field field, uint32_t lo, uint32_t hi) {
  // The outer braces are the list of spans and the inner ones its single pair. With four arguments
  // this call picks the overload above; passing `lo` and `hi` separately would call this function
  // again without end.
  return Band(entry, std::move(choices), field, {{lo, hi}});
}
// A single value: met, and its neighbours missed.
Check Is(uint32_t entry, Choices choices, Field field, uint32_t value) {
  // With both ends equal the value stands twice in `met` and is tried twice, which costs a little
  // time and changes nothing. Entry 3's kAddressOfEntryPoint 0xB11E0 gives missed 0xB11DF and
  // 0xB11E1. It fits where both neighbours are refused; a mask test may well accept a neighbour,
  // so mask fields go through Set.
  return Band(entry, std::move(choices), field, value, value);
}
// For whatever is no plain range: masks, packed versions, lists of values. The numbers are used as
// given and no neighbours are added, so the caller has to choose telling ones. Entry 7 with 3
// sections needs the bits 0x0122 in kCharacteristics: 0x0123 and 0x2122 carry extra bits and are
// met, which an equality test would refuse, while 0x0120 lacks bit 0x0002 and 0x0102 lacks bit
// 0x0020.
Check Set(uint32_t entry, Choices choices, Field field, Values met, Values missed = {}) {
  return {entry, std::move(choices), field, 0, std::move(met), std::move(missed)};
}
// A trial on one byte at the entry point: the byte itself is met and the next higher value missed.
// The choices are empty, so it serves entries whose base can be solved without naming an
// alternative, here 13, 26 and 27.
Check Eb(uint32_t entry, uint16_t index, uint8_t value) {
  // The sum is computed as int, so the cast brings it back to a byte: for Eb(13, 8, 0xFF) the
  // missed value is 0x00 and not 0x100, which no byte could hold. The braces around each value
  // make a list of one element, not a vector of that length.
  return {entry, {}, kEntryByte, index, {value}, {static_cast<uint8_t>(value + 1)}};
}

// The table is built at the first call and kept for the rest of the run, so the returned reference
// and references to its rows stay valid. The order of rows carries no meaning, as each one solves
// its own base; the grouping by entry is for the reader. Several rows may name the same entry and
// field, with the same or with other choices.
const std::vector<Check>& Checks() {
  // Packed versions are written in hex with the major number on top. kLinkerVersion has it in the
  // high byte, so 7.10 is 0x070A, whereas 0x0710 means 7.16 and is listed as missed.
  // kOperatingSystemVersion and kImageVersion have it in the upper 16 bits: 0x50001 is 5.1 and
  // 0x10000 is 1.0. Rows on a major or minor field alone show which half an entry tests: entry 12
  // meets major linker number 6 but not 5 or 7, and takes minor 0 as well as 5.
  static const std::vector<Check> checks = {
      // ---- entry 1 ----
      Set(1, {}, kCharacteristics, {0x0123}, {0x0122, 0x0127}),
      Band(1, {}, kAddressOfEntryPoint, 0x16000, 0x17000),
      Set(1, {}, kMinorLinkerVersion, {0}, {1}),            // linker 10.0
      Band(1, {}, kBaseOfData, 0x82000, 0x83000),
      Set(1, {}, kMajorOperatingSystemVersion, {5}, {4, 6}),
      Set(1, {}, kMinorOperatingSystemVersion, {0, 1}),     // OS 5: major only
      Set(1, {}, kMinorSubsystemVersion, {0, 2}),           // subsystem version 5
      Band(1, {}, kImportVirtualAddress, 0x8D000, 0x8F000),
      // ---- entry 2 ----
      Band(2, {}, kNumberOfSections, 4, 7),
      Set(2, {}, kDllCharacteristics, {0x8000, 0x8040, 0}, {0x8001, 0x0040, 0x8140}),
      Band(2, {}, kSizeOfCode, {{0x65000, 0x65500}, {0xCC000, 0xCD000}}),
      Band(2, {}, kSizeOfInitializedData,
           {{0x2FE00, 0x31000}, {0xAF000, 0xB0000}, {0x1AE000, 0x1AF000}, {0x22D500, 0x22E000}}),
      Set(2, {}, kSizeOfUninitializedData, {0, 0x66000, 0x66300}, {1, 0x65FFF, 0x66301}),
      Set(2, {}, kMajorLinkerVersion, {8}, {7, 9}),
      Set(2, {}, kMinorLinkerVersion, {0}, {1}),
      Set(2, {}, kMajorOperatingSystemVersion, {4, 9}),  // only the minor number is tested
      Set(2, {}, kMinorOperatingSystemVersion, {0}, {1}),
      Set(2, {}, kMinorSubsystemVersion, {0}, {1}),
      Set(2, {}, kMajorImageVersion, {0, 13}, {1, 12, 14}),
      Set(2, {}, kMinorImageVersion, {0, 18}, {1, 17, 19}),
      // ---- entry 3 ----
      Band(3, {}, kNumberOfSections, 3, 6),
      Is(3, {}, kAddressOfEntryPoint, 0xB11E0),
      Is(3, {}, kSizeOfInitializedData, 0xA000),
      Is(3, {}, kSizeOfUninitializedData, 0x71000),
      Is(3, {}, kBaseOfCode, 0x72000),
      Is(3, {}, kBaseOfData, 0xB2000),
      Is(3, {}, kImageBase, 0x400000),
      Is(3, {}, kImportSize, 0x3B0),
      Set(3, {}, kEntrySectionCharacteristics, {0xE0000040}, {0xE0000060, 0xC0000040}),
      Set(3, {}, kMinorLinkerVersion, {0}, {1}),
      // ---- entry 4 ----
      Is(4, {}, kNumberOfSections, 5),
      Is(4, {}, kAddressOfEntryPoint, 0x1193AC),
      Is(4, {}, kSizeOfInitializedData, 0x88800),
      Is(4, {}, kSizeOfUninitializedData, 0x8E800),
      Is(4, {}, kBaseOfCode, 0x119000),
      Is(4, {}, kBaseOfData, 0x1000),
      Is(4, {}, kImportSize, 0x154),
      Set(4, {}, kEntrySectionCharacteristics, {0xE0000020}, {0xE0000060}),
      Set(4, {}, kMajorLinkerVersion, {10}, {9}),
      // ---- entry 5 ----
      Band(5, {}, kAddressOfEntryPoint, 0x16000, 0x18000),
      Set(5, {}, kLinkerVersion, {0x0900, 0x0A00}, {0x0800, 0x0B00, 0x0901, 0x0A01}),
      Band(5, {}, kBaseOfData, 0x82000, 0x83000),
      Band(5, {}, kImportVirtualAddress, 0x8D000, 0x8F000),
      Set(5, {}, kMinorSubsystemVersion, {3}),
      // ---- entry 6 ----
      Set(6, {}, kFileSize, {0xA7C3F, 0x200000}, {0xA7C3E}),
      Band(6, {}, kAddressOfEntryPoint, 0x16000, 0x17000),
      Set(6, {}, kMajorImageVersion, {0}, {1}),
      Set(6, {}, kMinorImageVersion, {0, 7}),  // image version is not tested, only its major
      Band(6, {}, kResourceSize, 0x11000, 0x12000),
      Set(6, {}, kSecuritySize, {0}, {1}),
      Band(6, {}, kImportVirtualAddress, 0x8D000, 0x8F000),
      // ---- entry 7, 3 sections ----
      Set(7, {0}, kCharacteristics, {0x0122, 0x0123, 0x2122}, {0x0120, 0x0102}),  // has bits
      Set(7, {0}, kMajorLinkerVersion, {9, 11}, {8, 12}),
      Set(7, {0}, kMinorLinkerVersion, {0}, {1}),
      Set(7, {0}, kDllCharacteristics, {0x8000, 0x8140}, {0x0140}),
      Set(7, {0}, kSizeOfUninitializedData, {0x9B000, 0x8B000}, {0x9B001, 0x8AFFF}),
      Set(7, {0}, kBaseOfCode, {0x9C000, 0x8C000}, {0x9D000}),
      Set(7, {0}, kBaseOfData, {0xF1000, 0xE1000}, {0xF0FFF}),
      Is(7, {0}, kImportSize, 0x424),
      Set(7, {0}, kEntrySectionCharacteristics, {0xE0000040}, {0xE0000041}),
      // ---- entry 7, 5, 8 or 12 sections ----
      Set(7, {1}, kNumberOfSections, {5, 8, 12}, {2, 4, 6, 7, 9, 10, 11, 13}),
      Is(7, {1}, kBaseOfCode, 0x1000),
      Band(7, {1}, kBaseOfData, 0x7A000, 0x8E000),
      Band(7, {1}, kImportSize, 0x150, 0x180),
      Set(7, {1}, kEntrySectionCharacteristics, {0x60000020, 0xE0000060}, {0x40000020, 0x60000000}),
      // ---- entry 8 ----
      Is(8, {}, kNumberOfSections, 6),
      Set(8, {}, kCharacteristics, {0x010F}, {0x010E, 0x011F}),
      Band(8, {}, kAddressOfEntryPoint, 0x2000, 0x4000),
      Set(8, {}, kLinkerVersion, {0x070A}, {0x0710, 0x0709, 0x070B, 0x0700}),  // 7.10: minor ten
      Band(8, {}, kBaseOfData, 0x7000, 0x8000),
      Set(8, {}, kMajorOperatingSystemVersion, {4}, {5}),
      Set(8, {}, kMinorOperatingSystemVersion, {10}),
      Set(8, {}, kMajorSubsystemVersion, {4}, {5}),
      Band(8, {}, kImportVirtualAddress, 0x7000, 0x8000),
      // ---- entry 9 ----
      Band(9, {}, kNumberOfSections, 6, 7),
      Band(9, {}, kAddressOfEntryPoint, 0x2000, 0x4000),
      Set(9, {}, kMinorLinkerVersion, {0}, {1}),
      Band(9, {}, kBaseOfData, 0x6700, 0x7700),
      Set(9, {}, kMajorSubsystemVersion, {9}),  // no subsystem version test
      Band(9, {}, kImportSize, 0xA0, 0xC0),
      Band(9, {}, kIatSize, 0x250, 0x300),
      // ---- entry 10 ----
      Is(10, {}, kNumberOfSections, 10),
      Set(10, {}, kCharacteristics, {0x818E}, {0x818F, 0x018E}),
      Band(10, {}, kAddressOfEntryPoint, 0x131000, 0x132300),
      Set(10, {}, kLinkerVersion, {0x0219}, {0x0225, 0x0218, 0x021A}),  // 2.25
      Band(10, {}, kBaseOfData, 0x131000, 0x133000),
      Band(10, {}, kImportSize, 0x3000, 0x4000),
      Band(10, {}, kIatSize, 0x700, 0x800),
      Set(10, {}, kFileSize, {0x133600}, {0x1335FF}),
      // ---- entry 11 ----
      Band(11, {}, kAddressOfEntryPoint, 0x3000, 0x3500),
      Set(11, {}, kDllCharacteristics, {0x8000}, {0x8040}),
      Band(11, {}, kBaseOfData, 0x6700, 0x7700),
      Band(11, {}, kResourceSize, 0x900, 0x1000),
      Band(11, {}, kIatSize, 0x260, 0x2A0),
      Band(11, {}, kLastSectionSizeOfRawData, 0x10000, 0x15000),
      Set(11, {}, kLastSectionCharacteristics, {0xE0000040, 0xE2000040}, {0x60000040, 0xE0000000}),
      // ---- entry 12 ----
      Band(12, {}, kSizeOfCode, 0x5000, 0x7000),
      Set(12, {}, kMajorLinkerVersion, {6}, {5, 7}),
      Set(12, {}, kMinorLinkerVersion, {0, 5}),  // linker 6: major only
      Band(12, {}, kImportSize, 0xA0, 0xC0),
      Band(12, {}, kResourceSize, 0x4000, 0x8000),
      Band(12, {}, kLastSectionSizeOfRawData, 0x2000, 0x40000),
      Set(12, {}, kEntrySectionCharacteristics, {0x60000020}, {0xE0000020}),
      Set(12, {}, kLastSectionCharacteristics, {0x40000040}, {0xC0000040}),
      // ---- entry 13 ----
      Set(13, {}, kCharacteristics, {0, 0xFFFF}),  // no Characteristics test
      Band(13, {}, kNumberOfSections, 6, 9),
      Band(13, {}, kSizeOfCode, 0x65200, 0x65400),
      Band(13, {}, kAddressOfEntryPoint, 0x53E00, 0x53F00),
      Band(13, {}, kBaseOfData, 0x67000, 0x67200),
      Band(13, {}, kImportSize, 0x110, 0x2D0),
      Band(13, {}, kImportVirtualAddress, 0x72B00, 0x72C00),
      Eb(13, 0, 0xE8), Eb(13, 3, 0x00), Eb(13, 5, 0xE9), Eb(13, 8, 0xFF),
      // ---- entry 14, profile A ----
      Band(14, {0, 0}, kNumberOfSections, 3, 6),
      Set(14, {0, 0}, kCharacteristics, {0x0102, 0x0103, 0x0123}, {0x0124, 0x0100, 0x0002}),
      Band(14, {0, 0}, kAddressOfEntryPoint, 0x50000, 0x110000),
      Set(14, {0, 0}, kMajorLinkerVersion, {7, 9}, {6, 10}),
      Set(14, {0, 0}, kMinorLinkerVersion, {0, 10}, {1, 9}),
      Set(14, {0, 0}, kMinorOperatingSystemVersion, {0}, {1}),
      Band(14, {0, 0}, kImportSize, 0x80, 0x350),
      Set(14, {0, 0}, kBaseRelocSize, {0, 0xBB50}, {0xBB51}),
      Band(14, {0, 0}, kSizeOfInitializedData, {{0x20000, 0xCE000}, {0x6000, 0x16000}}),
      Set(14, {0, 0}, kSizeOfUninitializedData, {0, 0x5E000, 0x6A000}, {1, 0x5DFFF, 0x6A001}),
      Band(14, {0, 0}, kEntrySectionVirtualSize,
           {{0xE000, 0x16000}, {0x25000, 0x2F000}, {0x59000, 0x120000}}),
      Set(14, {0, 0}, kSizeOfCode, {0x7200, 0x35000, 0x110000}, {0x71FF, 0x7201, 0x34FFF, 0x110001}),
      Set(14, {0, 0}, kResourceSize, {0, 0x2B000, 0x90000, 0xF0000}, {0x2B001, 0x8FFFF, 0xF0001}),
      Set(14, {0, 1}, kSizeOfCode, {0xFFFB6200}, {0xFFFB6201}),
      Is(14, {0, 1}, kIatSize, 0x750),
      Set(14, {0, 1}, kResourceSize, {0}, {1}),
      // ---- entry 14, profile B ----
      Set(14, {1}, kNumberOfSections, {7, 13}, {14}),
      Set(14, {1}, kCharacteristics, {0x0123}, {0x0122}),
      Band(14, {1}, kAddressOfEntryPoint, {{0x50000, 0xFB000}, {0x140000, 0x190000}}),
      Band(14, {1}, kSizeOfCode, {{0x64000, 0xA0000}, {0x14000, 0x15000}}),
      Band(14, {1}, kSizeOfInitializedData, 0x20000, 0x3F000),
      Set(14, {1}, kLinkerVersion, {0x0800}, {0x0801, 0x0900}),
      Set(14, {1}, kDllCharacteristics, {0x8000}, {0x8040}),
      Set(14, {1}, kOperatingSystemVersion, {0x40000}, {0x40001, 0x50000}),  // OS 4.0
      Set(14, {1}, kMinorSubsystemVersion, {0}, {1}),
      Band(14, {1}, kImportSize, 0x100, 0x300),
      Band(14, {1}, kResourceSize, 0x8000, 0x16000),
      Band(14, {1}, kEntrySectionVirtualSize,
           {{0x1000, 0x10000}, {0x15000, 0x2D000}, {0x40000, 0x7B000}}),
      // ---- entry 15 ----
      Is(15, {}, kNumberOfSections, 3),
      Band(15, {}, kAddressOfEntryPoint, 0xB1000, 0xB2000),
      Is(15, {}, kSizeOfCode, 0x40000),
      Is(15, {}, kSizeOfInitializedData, 0xA000),
      Is(15, {}, kSizeOfUninitializedData, 0x71000),
      Is(15, {}, kBaseOfCode, 0x72000),
      Is(15, {}, kBaseOfData, 0xB2000),
      Is(15, {}, kImportSize, 0x3B0),
      Band(15, {}, kResourceSize, 0x9C00, 0x38000),
      Set(15, {}, kDllCharacteristics, {0x8000, 0x8140}, {0x0140}),
      // ---- entry 16 ----
      Band(16, {}, kNumberOfSections, 6, 9),
      Set(16, {}, kCharacteristics, {0, 0x0123}, {0x0124}),
      Band(16, {}, kAddressOfEntryPoint, 0x50000, 0xFB000),
      Is(16, {}, kBaseOfData, 0x67000),
      Band(16, {}, kSizeOfInitializedData, 0x3D000, 0x3E000),
      Band(16, {}, kImportSize, 0x200, 0x300),
      Band(16, {}, kResourceSize, 0x15000, 0x16000),
      Set(16, {}, kDllCharacteristics, {0x8000, 0x8140}, {0x0140}),
      // ---- entry 17 ----
      Band(17, {}, kNumberOfSections, 3, 8),
      Band(17, {}, kSizeOfCode, {{0x35000, 0xCD000}, {0x1B0000, 0x1C0000}}),
      Set(17, {}, kMajorLinkerVersion, {3, 14}),
      Set(17, {}, kMinorLinkerVersion, {0}, {1}),
      Set(17, {}, kMajorImageVersion, {0, 13}, {1, 12}),
      Band(17, {}, kEntrySectionVirtualSize, 0x35000, 0x93000),
      Is(17, {}, kEntrySectionPointerToRawData, 0x400),
      // ---- entry 18 ----
      Is(18, {}, kImportSize, 0x154),
      Set(18, {}, kIatSize, {0}, {1}),
      Band(18, {}, kAddressOfEntryPoint, 0x16000, 0x17000),
      Band(18, {}, kSizeOfCode, 0x80000, 0x81000),
      Band(18, {}, kSizeOfInitializedData, 0x1D000, 0x1F000),
      Set(18, {}, kMinorOperatingSystemVersion, {0}, {1}),  // OS 5.0
      Set(18, {}, kMinorSubsystemVersion, {0}, {1}),        // subsystem version 5.0
      Band(18, {}, kResourceSize, 0x26000, 0x27000),
      Band(18, {}, kEntrySectionSizeOfRawData, 0x80000, 0x81000),
      Band(18, {}, kLastSectionSizeOfRawData, 0x26000, 0x27000),
      Set(18, {}, kFileSize, {0xBA001}, {0xBA000}),
      // ---- entry 19, profile A ----
      Band(19, {0}, kAddressOfEntryPoint, 0x10E000, 0x10F000),
      Band(19, {0}, kSizeOfCode, 0x42000, 0x58000),
      Band(19, {0}, kSizeOfInitializedData, 0x5D000, 0x5F000),
      Is(19, {0}, kSizeOfUninitializedData, 0xCC000),
      Is(19, {0}, kBaseOfCode, 0xCD000),
      Is(19, {0}, kBaseOfData, 0x10F000),
      Set(19, {0}, kMinorOperatingSystemVersion, {0}, {1}),
      Is(19, {0}, kEntrySectionSizeOfRawData, 0x42000),
      Band(19, {0}, kLastSectionSizeOfRawData, 0x62900, 0x7D000),
      Set(19, {0}, kFileSize, {0xA0001}, {0xA0000}),
      // ---- entry 19, profile B ----
      Band(19, {1}, kNumberOfSections, 5, 6),
      Band(19, {1}, kAddressOfEntryPoint, 0x17700, 0x17900),
      Band(19, {1}, kSizeOfCode, 0x61500, 0x88E00),
      Is(19, {1}, kSizeOfInitializedData, 0x26A00),
      Set(19, {1}, kMinorLinkerVersion, {0, 5}),           // linker 9
      Set(19, {1}, kMinorOperatingSystemVersion, {0, 2}),  // OS 5
      Band(19, {1}, kImportSize, 0x150, 0x160),
      Band(19, {1}, kResourceSize, 0x16400, 0x16500),
      Is(19, {1}, kEntrySectionSizeOfRawData, 0x7BE00),
      Is(19, {1}, kEntrySectionCharacteristics, 0xE0000060),
      Band(19, {1}, kLastSectionSizeOfRawData, 0x33000, 0x49000),
      Band(19, {1}, kLastSectionCharacteristics, 0xE0000060, 0xE00000E0),
      Set(19, {1}, kFileSize, {0xA0001}, {0xA0000}),
      // ---- entry 20 ----
      Is(20, {1}, kSizeOfUninitializedData, 0x64000),
      Set(20, {1}, kMinorLinkerVersion, {0, 9}),  // linker 8
      Band(20, {1}, kNumberOfSections, 3, 4),
      Band(20, {1}, kAddressOfEntryPoint, 0x9B000, 0x9C000),
      Band(20, {1}, kSizeOfCode, 0x36500, 0x37500),
      Band(20, {1}, kSizeOfInitializedData, 0x7500, 0x8500),
      Is(20, {1}, kBaseOfData, 0x9C000),
      Band(20, {1}, kImportSize, 0x300, 0x350),
      Band(20, {1}, kResourceSize, 0x6E00, 0x7000),
      Is(20, {1}, kEntrySectionSizeOfRawData, 0x36E00),
      Set(20, {1}, kEntrySectionCharacteristics, {0xE0000040}, {0xE0000080}),
      Set(20, {0}, kEntrySectionSizeOfRawData, {0}, {0x36E00}),
      Set(20, {0}, kEntrySectionCharacteristics, {0xE0000080}, {0xE0000040}),
      // ---- entry 21 ----
      Band(21, {}, kNumberOfSections, 3, 7),
      Set(21, {}, kLinkerVersion, {0x070A}, {0x0710, 0x0700}),
      Set(21, {}, kCharacteristics, {0x010F}, {0x0123}),
      Is(21, {}, kAddressOfEntryPoint, 0x88F50),
      Is(21, {}, kSizeOfInitializedData, 0x16000),
      Is(21, {}, kSizeOfUninitializedData, 0x5E000),
      Is(21, {}, kBaseOfCode, 0x5F000),
      Is(21, {}, kBaseOfData, 0x8A000),
      Is(21, {}, kImportSize, 0x2EC),
      Set(21, {}, kEntrySectionCharacteristics, {0xE0000000, 0xE0000020}, {0x60000020}),
      Band(21, {}, kSizeOfCode,
           {{0x2B000, 0x42000}, {0x55000, 0x60000}, {0x80000, 0x88000}, {0xD0000, 0xE0000}}),
      // ---- entry 22 ----
      Set(22, {1}, kMajorLinkerVersion, {8, 9, 10}, {7, 11}),
      Set(22, {1}, kMinorLinkerVersion, {0}, {1}),
      Band(22, {1}, kNumberOfSections, 3, 5),
      Band(22, {1}, kAddressOfEntryPoint,
           {{0x50, 0x70}, {0x16000, 0x18000}, {0x52800, 0x52900}, {0xB1000, 0xB1500}}),
      Band(22, {1}, kSizeOfInitializedData,
           {{0x2000, 0x2000}, {0x2D000, 0x2F000}, {0xA000, 0xA500}, {0x44000, 0xE8000}}),
      Set(22, {1}, kSizeOfUninitializedData, {0, 0x5C000, 0x7D500}, {1, 0x5BFFF, 0x7D501}),
      Band(22, {1}, kSizeOfCode, 0x37000, 0x170000),
      Set(22, {1}, kBaseOfCode, {0x1000, 0x5D000, 0x72000}, {0x2000, 0x5D001}),
      Band(22, {1}, kBaseOfData, 0x67000, 0xB2000),
      Band(22, {1}, kImportSize, 0x118, 0x3B0),
      Set(22, {1}, kIatSize, {0, 0x810, 0x850}, {1, 0x80F, 0x851}),
      Set(22, {1}, kEntrySectionCharacteristics, {0, 0x60000000, 0xE0000020},
          {0x20000000, 0x40000020}),
      // ---- entry 23, profile P ----
      Set(23, {0, 0}, kDllCharacteristics, {0x8000, 0x8140}, {0x0140}),
      Set(23, {0, 0}, kMajorLinkerVersion, {8, 10}, {9, 7}),
      Band(23, {0, 0}, kAddressOfEntryPoint, 0x16000, 0x54000),
      Set(23, {0, 0}, kBaseOfData, {0x67000, 0x82000}, {0x67001, 0x81FFF}),
      Set(23, {0, 0}, kNumberOfSections, {4, 5, 6, 7}, {3, 8}),
      Band(23, {0, 0}, kSizeOfCode, 0x65000, 0xA3000),
      Band(23, {0, 0}, kImportSize, 0x100, 0x155),
      Band(23, {0, 0}, kIatSize, 0x700, 0x850),
      Band(23, {0, 0}, kEntrySectionSizeOfRawData, 0x65000, 0x81000),
      Set(23, {0, 0}, kEntrySectionCharacteristics, {0x60000020, 0xE0000020}, {0x40000020}),
      // ---- entry 23, 4 sections ----
      Band(23, {1, 0}, kAddressOfEntryPoint, 0x42200, 0x42400),
      Band(23, {1, 0}, kSizeOfCode, 0x4E000, 0x50000),
      Set(23, {1, 0}, kLinkerVersion, {0x070A}, {0x0710}),
      Is(23, {1, 0}, kBaseOfData, 0x50000),
      Band(23, {1, 0}, kImportSize, 0x100, 0x150),
      Band(23, {1, 0}, kResourceSize, 0x15000, 0x16000),
      Is(23, {1, 0}, kEntrySectionPointerToRawData, 0x400),
      Set(23, {1, 0}, kEntrySectionCharacteristics, {0x60000020}, {0xE0000020}),
      Set(23, {1, 0}, kLastSectionCharacteristics, {0x40000040}, {0xC0000040}),
      // ---- entry 23, 5 sections ----
      Band(23, {2, 0}, kAddressOfEntryPoint, 0x104300, 0x104400),
      Band(23, {2, 0}, kSizeOfCode, 0x7400, 0x7800),
      Is(23, {2, 0}, kSizeOfUninitializedData, 0x8E800),
      Set(23, {2, 0}, kLinkerVersion, {0x0A00}, {0x0A01}),
      Is(23, {2, 0}, kBaseOfData, 0x1000),
      Band(23, {2, 0}, kImportSize, 0x150, 0x180),
      Band(23, {2, 0}, kResourceSize, 0x58000, 0x59000),
      Band(23, {2, 0}, kEntrySectionSizeOfRawData, 0x1D00, 0x2000),
      Set(23, {2, 0}, kEntrySectionCharacteristics, {0xE0000020}, {0xE0000060}),
      // ---- entry 23, 6 sections ----
      Band(23, {3, 0}, kAddressOfEntryPoint, 0x1500, 0x1800),
      Band(23, {3, 0}, kSizeOfCode, 0x800, 0xC00),
      Set(23, {3, 0}, kMinorLinkerVersion, {0, 7}),  // linker 6
      Is(23, {3, 0}, kBaseOfData, 0x2000),
      Band(23, {3, 0}, kImportSize, 0x50, 0xA0),
      Band(23, {3, 0}, kResourceSize, 0x15000, 0x16000),
      Set(23, {3, 0}, kLastSectionCharacteristics, {0xE0000020}, {0x60000020}),
      // ---- entry 24 ----
      Set(24, {}, kNumberOfSections, {1, 20}),  // no NumberOfSections test
      Set(24, {}, kLinkerVersion, {0x0800}, {0x0801}),
      Is(24, {}, kBaseOfData, 0x67000),
      Is(24, {}, kBaseOfCode, 0x1000),
      Set(24, {}, kMinorOperatingSystemVersion, {0, 3}),  // OS 4
      Set(24, {}, kMinorSubsystemVersion, {0, 3}),        // subsystem version 4
      Set(24, {}, kMajorSubsystemVersion, {4}, {5}),
      Set(24, {}, kDllCharacteristics, {0x8000}, {0x8040}),
      // ---- entry 25 ----
      Set(25, {0}, kNumberOfSections, {2}, {3, 1}),
      Is(25, {0}, kBaseOfData, 0x7D000),
      Band(25, {0}, kAddressOfEntryPoint, 0x10000, 0xD0000),
      Is(25, {0}, kSizeOfCode, 0x7BE00),
      Is(25, {0}, kSizeOfInitializedData, 0x12800),
      Set(25, {0}, kMajorLinkerVersion, {2, 0xFF}, {1}),
      Is(25, {0}, kImportSize, 0x8F),
      Band(25, {0}, kEntrySectionSizeOfRawData, 0x25800, 0x39600),
      Set(25, {0}, kEntrySectionCharacteristics, {0xE0000020, 0xE2000060}, {0xC0000020}),
      Is(25, {1}, kAddressOfEntryPoint, 0x17770),
      Band(25, {1}, kSizeOfCode, 0x7BE00, 0x9D800),
      Band(25, {1}, kSizeOfInitializedData, 0x14200, 0x95BA00),
      Set(25, {1}, kSizeOfUninitializedData, {0, 0x7CDB4}, {0x7CDB5}),
      Band(25, {1}, kEntrySectionSizeOfRawData, 0x7BE00, 0x7C000),
      Is(25, {1}, kEntrySectionPointerToRawData, 0x400),
      Set(25, {1}, kEntrySectionCharacteristics, {0xE0000020, 0xE0000060}, {0xE0000061, 0xE0000040}),
      Band(25, {2}, kSizeOfCode, 0x7BE00, 0x308E00),
      Band(25, {2}, kSizeOfInitializedData, 0x26A00, 0x35E600),
      Set(25, {2}, kSizeOfUninitializedData, {0, 0x7CDB4}, {0x7CDB5}),
      Is(25, {3}, kAddressOfEntryPoint, 0xF2000),
      Is(25, {3}, kSizeOfCode, 0x92C00),
      Is(25, {3}, kSizeOfInitializedData, 0x26A00),
      Set(25, {3}, kMinorLinkerVersion, {0}, {1}),
      Set(25, {3}, kEntrySectionCharacteristics, {0xE0000020}, {0xE0000060}),
      Band(25, {4}, kAddressOfEntryPoint, 0x17770, 0x10596E),
      Band(25, {4}, kSizeOfCode, 0x7BE00, 0x135E00),
      Band(25, {4}, kSizeOfInitializedData, 0x26A00, 0x26C00),
      Set(25, {4}, kEntrySectionCharacteristics, {0xE0000020, 0xE0000060}, {0xE0000061}),
      // ---- entry 26 ----
      Is(26, {}, kNumberOfSections, 2),
      Band(26, {}, kMajorSubsystemVersion, 4, 7),
      Set(26, {}, kMajorImageVersion, {0}, {1}),
      Band(26, {}, kSizeOfCode, 0x7B000, 0x80000),
      Band(26, {}, kAddressOfEntryPoint, 0x10000, 0x60000),
      Is(26, {}, kSizeOfHeaders, 0x400),
      Band(26, {}, kImportSize, 0x80, 0xF0),
      Eb(26, 0, 0xB8), Eb(26, 4, 0x00), Eb(26, 5, 0x50), Eb(26, 6, 0x64),
      Eb(26, 12, 0x00), Eb(26, 13, 0x64), Eb(26, 20, 0x33), Eb(26, 21, 0xC0),
      // ---- entry 27 ----
      Band(27, {}, kNumberOfSections, 4, 6),
      Band(27, {}, kMajorSubsystemVersion, 4, 5),
      Set(27, {}, kMajorImageVersion, {0, 10}, {11}),
      Band(27, {}, kSizeOfCode, 0x50000, 0xC7800),
      Band(27, {}, kAddressOfEntryPoint, 0x10000, 0x60000),
      Is(27, {}, kSizeOfHeaders, 0x400),
      Band(27, {}, kImportSize, 0x118, 0x154),
      Band(27, {}, kResourceVirtualAddress, 0x80000, 0xAB000),
      Eb(27, 0, 0xE8), Eb(27, 4, 0x00), Eb(27, 5, 0xE9), Eb(27, 9, 0xFF),
      // ---- entry 28 ----
      Set(28, {}, kTimeDateStamp, {0x4B1A0000, 0xFFFFFFFF}, {0x4B19FFFF}),
      Is(28, {}, kAddressOfEntryPoint, 0x323C),
      Is(28, {}, kSizeOfCode, 0x5C00),
      Is(28, {}, kSizeOfInitializedData, 0x1D400),
      Is(28, {}, kSizeOfUninitializedData, 0x400),
      Set(28, {}, kLinkerVersion, {0x0600}, {0x0601}),
      Is(28, {}, kBaseOfData, 0x7000),
      Is(28, {}, kImportSize, 0xB4),
      Band(28, {}, kResourceSize, 0x3D00, 0x3E00),
      Band(28, {}, kIatSize, 0x280, 0x2A0),
      Is(28, {}, kEntrySectionSizeOfRawData, 0x5C00),
      Band(28, {}, kLastSectionSizeOfRawData, 0x14E00, 0x17E00),
      Set(28, {}, kLastSectionCharacteristics, {0xE0000040}, {0xC0000040}),
      // ---- entry 29: builds (layout 1), then layouts (build 1, linker 8.0) ----
      Set(29, {0, 0, 0}, kLinkerVersion, {0x0800, 0x9A02}, {0x0801, 0x9A00, 0x0900}),  // 154.2
      Set(29, {0, 0, 0}, kMinorOperatingSystemVersion, {0, 1}),
      Set(29, {0, 0, 0}, kMajorSubsystemVersion, {4}, {5}),
      Set(29, {0, 0, 0}, kFileAlignment, {0x200}, {0x1000}),
      Set(29, {1, 0}, kCharacteristics, {0x0103}, {0x0123}),
      Set(29, {1, 0}, kFileAlignment, {0x1000}, {0x200}),
      Set(29, {1, 0}, kDllCharacteristics, {0}, {0x8000}),
      Set(29, {2, 0}, kMajorLinkerVersion, {3, 8}),  // only the minor number is tested
      Set(29, {2, 0}, kMinorLinkerVersion, {0}, {1}),
      Set(29, {2, 0}, kMajorOperatingSystemVersion, {5}, {4}),
      Is(29, {0, 0, 0}, kImportVirtualAddress, 0x72BBC),
      Is(29, {0, 0, 1}, kImportVirtualAddress, 0x72EFC),
      Is(29, {0, 0, 1}, kImportSize, 0x118),
      Is(29, {0, 0, 2}, kAddressOfEntryPoint, 0xA8CC0),
      Is(29, {0, 0, 2}, kBaseOfData, 0xA9000),
      Is(29, {0, 0, 2}, kBaseOfCode, 0x71000),
      Is(29, {0, 0, 2}, kImportVirtualAddress, 0xBFE70),
      Is(29, {0, 0, 2}, kImportSize, 0x310),
      Is(29, {0, 0, 2}, kResourceVirtualAddress, 0xA9000),
      Is(29, {0, 0, 3}, kImportVirtualAddress, 0x9D254),
      Is(29, {0, 0, 4}, kImportVirtualAddress, 0xA5FAC),
      Is(29, {0, 0, 4}, kImportSize, 0x2C8),
      Is(29, {0, 0, 4}, kResourceVirtualAddress, 0x8F000),
      Is(29, {0, 0, 5}, kBaseOfData, 0x6000),
      Is(29, {0, 0, 5}, kImportVirtualAddress, 0x74EC),
      Is(29, {0, 0, 5}, kImportSize, 0x78),
      Is(29, {0, 0, 5}, kResourceVirtualAddress, 0x9000),
      Is(29, {0, 0, 6}, kBaseOfCode, 0x5F000),
      Is(29, {0, 0, 6}, kImportVirtualAddress, 0x97C50),
      Is(29, {0, 0, 6}, kResourceVirtualAddress, 0x96000),
      Is(29, {0, 0, 7}, kNumberOfRvaAndSizes, 0x90000010),
      Is(29, {0, 0, 8}, kBaseOfCode, 0x5D000),
      Is(29, {0, 0, 8}, kNumberOfRvaAndSizes, 0x10),
      Is(29, {0, 0, 8}, kImportVirtualAddress, 0xB6C04),
      Is(29, {0, 0, 9}, kBaseOfData, 0x82000),
      Is(29, {0, 0, 9}, kImportVirtualAddress, 0x8D41C),
      Is(29, {0, 0, 9}, kResourceVirtualAddress, 0xAB000),
      Band(29, {0, 0, 10}, kBaseOfCode, 0x70000, 0x71000),
      Band(29, {0, 0, 10}, kImportVirtualAddress, 0xB7000, 0xBA000),
      Is(29, {0, 0, 10}, kResourceVirtualAddress, 0xB0000),
      Is(29, {0, 0, 11}, kBaseOfCode, 0x5C000),
      Is(29, {0, 0, 11}, kImportVirtualAddress, 0x95BF4),
      Is(29, {0, 0, 11}, kResourceVirtualAddress, 0x94000),
      // ---- entry 30 ----
      Set(30, {0, 0}, kMajorLinkerVersion, {8, 9}, {7, 10}),
      Set(30, {0, 0}, kMinorLinkerVersion, {0}, {1}),
      Set(30, {0, 0}, kMajorOperatingSystemVersion, {4, 5}, {3, 6}),
      Set(30, {0, 0}, kMinorOperatingSystemVersion, {0, 7}),
      Set(30, {0, 0}, kMajorSubsystemVersion, {4, 5}, {3, 6}),
      Set(30, {0, 0}, kBaseOfCode, {0x1000}, {0x2000}),
      Set(30, {1, 0}, kLinkerVersion, {0x0A00}, {0x0A01}),
      Set(30, {1, 0}, kMajorOperatingSystemVersion, {5}, {4}),
      Set(30, {1, 0}, kFileAlignment, {0x200}, {0x1000}),
      Set(30, {2, 0}, kCharacteristics, {0x010F}, {0x0103}),
      Set(30, {2, 0}, kLinkerVersion, {0x0600}, {0x0601}),
      Set(30, {2, 0}, kFileAlignment, {0x1000}, {0x200}),
      Is(30, {0, 0}, kBaseOfData, 0x7D000),
      Is(30, {0, 1}, kBaseOfData, 0x8D000),
      Is(30, {0, 1}, kImportVirtualAddress, 0x9908C),
      Is(30, {0, 1}, kImportSize, 0x104),
      Is(30, {0, 2}, kBaseOfData, 0x11000),
      Is(30, {0, 2}, kImportVirtualAddress, 0xFF84),
      Is(30, {0, 2}, kImportSize, 0x28),
      Set(30, {0, 3}, kImportVirtualAddress, {0x72BBC, 0x72EFC}, {0x72BBD, 0x72EFB}),
      Is(30, {0, 3}, kImportSize, 0x118),
      // ---- entry 31 ----
      Set(31, {}, kSizeOfCode, {0}, {1}),
      Band(31, {}, kSizeOfInitializedData, 0x45500, 0x46500),
      Band(31, {}, kSizeOfUninitializedData, 0x69500, 0x6A500),
      Set(31, {}, kLinkerVersion, {0x070A}, {0x0710}),
      Set(31, {}, kMinorOperatingSystemVersion, {0}, {1}),
      Set(31, {}, kImageVersion, {0}, {1, 0x10000}),  // image version 0.0
      Band(31, {}, kLastSectionSizeOfRawData, 0x29000, 0x38000),
      // ---- entry 32 ----
      Set(32, {}, kNumberOfSections, {7, 10, 11}, {6, 8, 9, 12}),
      Is(32, {}, kAddressOfEntryPoint, 0x17770),
      Set(32, {}, kExportSize, {0}, {1}),
      Band(32, {}, kImportSize, 0x140, 0x170),
      Set(32, {}, kIatSize, {0}, {1}),
      Set(32, {}, kEntrySectionCharacteristics, {0xE0000020, 0xE0000060}, {0x60000020}),
      // ---- entry 33 ----
      Band(33, {0}, kSizeOfCode, 0x7B000, 0x82000),
      Band(33, {0}, kSizeOfInitializedData, 0x1D000, 0x2F0000),
      Band(33, {0}, kAddressOfEntryPoint, 0x16000, 0x18000),
      Band(33, {0}, kImportSize, 0x140, 0x160),
      Band(33, {0}, kResourceSize, 0x24000, 0x300000),
      Set(33, {0}, kBaseRelocSize, {0}, {1}),
      Band(33, {0}, kIatSize, 0x600, 0xA00),
      Band(33, {1}, kSizeOfCode, 0x88000, 0x90000),
      Band(33, {1}, kSizeOfInitializedData, 0x78000, 0x800000),
      Band(33, {1}, kImportSize, 0x160, 0x1A0),
      Band(33, {1}, kResourceSize, 0x24000, 0x50000),
      Band(33, {1}, kIatSize, 0x600, 0xA00),
      Band(33, {2}, kSizeOfCode, 0x55000, 0x56000),
      Band(33, {2}, kSizeOfInitializedData, 0x14000, 0x1B000),
      Band(33, {2}, kSizeOfUninitializedData, 0x97000, 0x9E000),
      Band(33, {2}, kImportSize, 0x400, 0x440),
      Band(33, {2}, kResourceSize, 0x13000, 0x1B000),
      Set(33, {2}, kIatSize, {0}, {1}),
      // ---- entry 34 ----
      Band(34, {0}, kSizeOfCode, 0x54000, 0x56000),
      Band(34, {0}, kSizeOfInitializedData, 0x11000, 0x13000),
      Band(34, {0}, kSizeOfUninitializedData, 0x90000, 0x9A000),
      Set(34, {0}, kLinkerVersion, {0x0B00}, {0x0B01}),
      Band(34, {0}, kAddressOfEntryPoint, 0xE5000, 0xEA000),
      Band(34, {0}, kImportSize, 0x400, 0x440),
      Band(34, {0}, kResourceSize, 0x11000, 0x12000),
      Set(34, {0}, kEntrySectionCharacteristics, {0xE0000040, 0xE0000060}, {0x60000040}),
      Band(34, {1}, kNumberOfSections, 3, 5),
      Set(34, {1}, kCharacteristics, {0x0122, 0x0123}, {0x0102, 0x0120}),
      Band(34, {1}, kSizeOfCode, 0x54000, 0x90000),
      Band(34, {1}, kSizeOfInitializedData, 0x83000, 0x507000),
      Band(34, {1}, kMajorLinkerVersion, 11, 18),
      Band(34, {1}, kAddressOfEntryPoint, 0x26000, 0x5E0000),
      Set(34, {1}, kDllCharacteristics, {0x8040, 0x8140}, {0x8000, 0x0040}),
      Band(34, {1}, kImportSize, 0xC0, 0x460),
      Band(34, {1}, kResourceSize, 0x4A500, 0x506000),
      Band(34, {1}, kEntrySectionSizeOfRawData, 0x54000, 0x90000),
      // ---- entry 35 ----
      Band(35, {}, kNumberOfSections, 4, 6),
      Band(35, {}, kSizeOfCode, 0x80000, 0x81000),
      Band(35, {}, kSizeOfInitializedData, 0x1D000, 0x1E000),
      Set(35, {}, kLinkerVersion, {0x0A00}, {0x0A01}),
      Band(35, {}, kImportSize, 0x150, 0x180),
      Band(35, {}, kResourceSize, 0x5000, 0x67000),
      // ---- entry 36 ----
      Band(36, {}, kSizeOfCode, 0x4000, 0x6000),
      Set(36, {}, kMinorLinkerVersion, {0, 10}),  // linker 7
      Band(36, {}, kImportSize, 0x20, 0x40),
      Set(36, {}, kResourceSize, {0}, {1}),
      Band(36, {}, kIatSize, 0xC0, 0xE0),
      Band(36, {}, kLastSectionSizeOfRawData, 0x400, 0x1000),
      Set(36, {}, kLastSectionCharacteristics, {0xC0000040}, {0x40000040}),
      // ---- entry 37 ----
      Band(37, {}, kSizeOfCode, 0x5000, 0x7000),
      Band(37, {}, kImportSize, 0xA0, 0xC0),
      Band(37, {}, kResourceSize, 0xD000, 0xFF00),
      Band(37, {}, kLastSectionSizeOfRawData, 0xD000, 0xFF00),
      // ---- entry 38 ----
      Set(38, {}, kCharacteristics, {0x0122, 0x0123}, {0x0102}),
      Band(38, {}, kSizeOfCode, 0x85000, 0x8F000),
      Band(38, {}, kAddressOfEntryPoint, 0x25000, 0x30000),
      Set(38, {}, kDllCharacteristics, {0x8040}, {0x8140, 0x8000}),
      Band(38, {}, kImportSize, 0x100, 0x200),
      // ---- entry 39 ----
      Is(39, {0}, kImportSize, 0x8C),
      Band(39, {0}, kAddressOfEntryPoint, 0x2000, 0x7000),
      Band(39, {0}, kSizeOfCode, 0x8000, 0xA600),
      Set(39, {0}, kSizeOfInitializedData, {0x7500}, {0x74FF}),
      Set(39, {0}, kSizeOfUninitializedData, {0, 0xABE7}, {0xABE8}),
      Set(39, {0}, kMinorOperatingSystemVersion, {0, 1}),  // OS 5
      Is(39, {0}, kImageBase, 0x1000000),
      Band(39, {0}, kMajorImageVersion, 4, 13),
      Set(39, {0}, kResourceSize, {0x7000}, {0x6FFF}),
      Band(39, {0}, kDebugSize, 0x18, 0x40),
      Band(39, {0}, kIatSize, 0x180, 0x280),
      Band(39, {0}, kEntrySectionVirtualSize, 0x8000, 0xB000),
      Set(39, {1}, kNumberOfSections, {4, 5}, {6, 3}),
      Is(39, {1}, kDllCharacteristics, 0x8140),
      Band(39, {1}, kImportSize, 0xA0, 0xC0),
      Is(39, {1}, kDebugSize, 0x1C),
      Band(39, {1}, kAddressOfEntryPoint, 0x6000, 0x7000),
      Band(39, {1}, kSizeOfCode, 0x6500, 0xC000),
      Band(39, {1}, kSizeOfInitializedData, 0x27000, 0x4A0000),
      Band(39, {1}, kMajorLinkerVersion, 8, 11),
      Set(39, {1}, kMajorOperatingSystemVersion, {6}, {5}),
      Set(39, {1}, kImageBase, {0x1000000, 0x400000}, {0x800000}),
      Is(39, {1}, kMajorImageVersion, 6),
      Band(39, {1}, kBaseRelocSize, 0x800, 0x860),
      Band(39, {1}, kIatSize, 0x200, 0x300),
      // ---- entry 40 ----
      Set(40, {0}, kCharacteristics, {0x0103}, {0x0102}),
      Set(40, {0}, kOperatingSystemVersion, {0x50000}, {0x50001}),  // OS 5.0
      Set(40, {0}, kImageVersion, {0}, {1}),
      Band(40, {0}, kImportSize, 0xD0, 0xE0),
      Is(40, {0}, kDebugSize, 0x1C),
      Band(40, {0}, kAddressOfEntryPoint, 0xB000, 0xC000),
      Band(40, {0}, kSizeOfCode, 0x11000, 0x12000),
      Set(40, {0}, kDllCharacteristics, {0x8500}, {0x8100}),
      Band(40, {0}, kIatSize, 0x200, 0x2C0),
      Band(40, {1}, kAddressOfEntryPoint, 0x1D000, 0x1E000),
      Set(40, {1}, kCheckSum, {0}, {1}),
      Set(40, {1}, kDllCharacteristics, {0x8100}, {0x8500}),
      Band(40, {1}, kExportSize, 0x20, 0x50),
      // ---- entry 41 ----
      Band(41, {}, kSizeOfCode, 0x6E00, 0x7500),
      Is(41, {}, kSizeOfUninitializedData, 0x4200),
      Set(41, {}, kLinkerVersion, {0x0A00}, {0x0A01}),
      Band(41, {}, kImportSize, 0xB0, 0xC0),
      Band(41, {}, kResourceSize, 0x4000, 0x4200),
      Band(41, {}, kIatSize, 0x2D0, 0x300),
      Band(41, {}, kLastSectionSizeOfRawData, 0x1000, 0x3500),
      Set(41, {}, kLastSectionCharacteristics, {0x42000040}, {0x40000040}),
      // ---- entry 42 ----
      Band(42, {}, kSizeOfCode, 0x7000, 0x8000),
      Band(42, {}, kSizeOfUninitializedData, 0x4000, 0x5000),
      Set(42, {}, kMinorLinkerVersion, {0, 3}),  // linker 10
      Band(42, {}, kImportSize, 0xB0, 0xC0),
      Band(42, {}, kIatSize, 0x200, 0x400),
      Band(42, {}, kLastSectionSizeOfRawData, 0x1000, 0x4000),
      // ---- entry 43 ----
      Band(43, {}, kSizeOfCode, 0x7000, 0x8000),
      Band(43, {}, kSizeOfUninitializedData, 0x4000, 0x5000),
      Set(43, {}, kMinorLinkerVersion, {0, 3}),  // linker 10
      Band(43, {}, kResourceSize, 0x5B000, 0x5D000),
      Band(43, {}, kIatSize, 0x200, 0x400),
      Band(43, {}, kLastSectionSizeOfRawData, 0xA00, 0x2000),
      // ---- entry 44 ----
      Band(44, {}, kNumberOfSections, 4, 6),
      Band(44, {}, kSizeOfCode, 0x1D000, 0x2E000),
      Band(44, {}, kSizeOfInitializedData, 0x24000, 0x29000),
      Set(44, {}, kLinkerVersion, {0x0900}, {0x0901}),
      Band(44, {}, kImportSize, 0x120, 0x180),
      Band(44, {}, kResourceSize, 0x26000, 0x5A000),
      // ---- entry 45 ----
      Band(45, {}, kSizeOfCode, 0x6F00, 0x7A00),
      Is(45, {}, kSizeOfUninitializedData, 0x4200),
      Set(45, {}, kResourceSize, {0x1A000, 0x100000}, {0x19FFF}),
      Band(45, {}, kIatSize, 0x2A0, 0x300),
      Band(45, {}, kLastSectionSizeOfRawData, 0x1000, 0x3500),
      // ---- entry 46 ----
      Band(46, {}, kNumberOfSections, 4, 5),
      Band(46, {}, kSizeOfCode, 0x80000, 0x81000),
      Band(46, {}, kSizeOfInitializedData, 0x1D000, 0x1E000),
      Band(46, {}, kImportSize, 0x150, 0x180),
      Band(46, {}, kResourceSize, 0xA600, 0x141000),
      Set(46, {}, kCharacteristics, {0, 0x2102}),  // no Characteristics test
      // ---- entry 47 ----
      Band(47, {}, kNumberOfSections, 2, 3),
      Band(47, {}, kSizeOfCode, 0x66000, 0x6A000),
      Band(47, {}, kSizeOfInitializedData, 0x24A00, 0x25000),
      Set(47, {}, kLinkerVersion, {0x0800}, {0x0801}),
      Band(47, {}, kImportSize, 0x80, 0x100),
      Band(47, {}, kResourceSize, 0x13000, 0x14000),
      // ---- entry 48 ----
      Set(48, {}, kCharacteristics, {0x0022, 0x0023, 0x2022}, {0x0020, 0x0002}),
      Band(48, {}, kSizeOfCode, 0xA3A00, 0xA4A00),
      Band(48, {}, kSizeOfInitializedData, 0x56800, 0x1ACA00),
      Set(48, {}, kLinkerVersion, {0x0B00}, {0x0B01}),
      Band(48, {}, kAddressOfEntryPoint, 0x2C000, 0x2D000),
      Set(48, {}, kDllCharacteristics, {0x8160}, {0x8140, 0x8161}),
      Band(48, {}, kImportSize, 0x100, 0x200),
      Set(48, {}, kResourceSize, {0x17000}, {0x16FFF}),
      Band(48, {}, kEntrySectionSizeOfRawData, 0xA3A00, 0xA4A00),
      // ---- entry 49 ----
      Set(49, {}, kMinorLinkerVersion, {0, 1}),  // linker 10
      Band(49, {}, kSizeOfCode, 0x80000, 0x81000),
      Band(49, {}, kSizeOfInitializedData, 0xE0000, 0x150000),
      Band(49, {}, kImportSize, 0x150, 0x160),
      Band(49, {}, kResourceSize, 0xD0000, 0x120000),
      Set(49, {}, kDllCharacteristics, {0x8000}, {0x8040}),
      // ---- entry 50 ----
      Set(50, {}, kCharacteristics, {0x0123, 0x0127}, {0x0122}),
      Band(50, {}, kSizeOfCode, 0x80000, 0x90000),
      Band(50, {}, kSizeOfInitializedData, 0x49000, 0x79000),
      Set(50, {}, kLinkerVersion, {0x0A00}, {0x0A01}),
      Band(50, {}, kAddressOfEntryPoint, 0x16000, 0x17000),
      Band(50, {}, kImportSize, 0x100, 0x200),
      Set(50, {}, kResourceSize, {0x30000}, {0x2FFFF}),
      Band(50, {}, kEntrySectionSizeOfRawData, 0x80000, 0x90000),
  };
  return checks;
}

// Names the trial in a failure message, since one assertion in the loop serves the whole table.
// The field appears as the number of its enumerator, so it has to be looked up in the declaration
// of Field; the bracketed index tells entry bytes apart and is 0 for rows made by Band or Set.
std::string Describe(const Check& c, uint32_t value) {
  // Even with the widest value in each place the text has 55 characters, so it fits with its
  // terminator. Should the format grow past the buffer, snprintf cuts the text short instead of
  // writing beyond it.
  char text[96];
  // The casts and format letters have to agree, as variadic arguments are not converted to fit:
  // the enumerator is cast to int for %d, and the 16-bit index arrives promoted to int, where its
  // value is the same for %u.
  std::snprintf(text, sizeof text, "entry %u, field %d[%u] = 0x%X", c.entry,
                static_cast<int>(c.field), c.index, value);
  return text;
}

// Works on snapshots alone: no file is built and no probe runs, so a row proves something about
// the header profile and nothing about where an entry looks for its content. Entry 1's
// kBaseOfData, 0x82000 to 0x83000, leads to four questions to Meets: true is expected for 0x82000
// and 0x83000, false for 0x81FFF and 0x83001. The ASSERT lines end the whole test at a broken base
// or a value that does not fit; a wrong verdict is recorded and the loop goes on.
TEST(CatalogueValues, EachEntryAcceptsAndRefusesTheValuesItsTextGives) {
  // One flag for each entry number, with place 0 unused so that the number is the index. The size
  // 51 and the bound 50 in the last loop belong together: both must grow before the table names an
  // entry 51, because the subscript below is not checked.
  std::vector<bool> covered(51, false);
  for (const Check& c : Checks()) {
    // The table gives entry numbers only; the profile under test comes from the catalogue itself.
    // That keeps the two sources apart: the expected values are in this file, the rows that judge
    // them in the description.
    const EntryDescription* d = CatalogueDescription(c.entry);
    // Has to come before the profile is used, as the pointer is dereferenced two lines further on.
    // ASSERT leaves the test function here, where EXPECT would go on to the dereference.
    ASSERT_NE(d, nullptr) << c.entry;
    covered[c.entry] = true;
    // Solved anew for each row of the table, from the profile's own rows. That the base comes from
    // the same source as the verdict does no harm, since it merely provides a starting point that
    // is accepted; the values put into it afterwards are the independent part.
    const Assignment base = Solve(d->profile, c.choices);
    // Without this a missed value could pass for the wrong reason: if the base were refused
    // already, say for its entry section's name, each refusal below would look right although the
    // field had no part in it. Once the base is known to hold, a refusal after one change is due
    // to that change.
    ASSERT_TRUE(Meets(d->profile, InputOf(base.snap, base.minimumSize)))
        << "no base for entry " << c.entry;
    // Runs the accepted values first and then the refused ones through the same body, so both go
    // through the same setting and reading back. `expectMet` picks the list and is also the
    // verdict expected from Meets. An empty `missed` makes the second round do nothing.
    for (bool expectMet : {true, false}) {
      for (uint32_t value : expectMet ? c.met : c.missed) {
        // A new copy for each value, so that a change does not carry over. If the snapshot were
        // shared, a refused value from the round before would be overwritten for the same field,
        // but any other state SetField touched could stay behind and blur which change decided the
        // verdict.
        HeaderSnapshot snap = base.snap;
        // The size that came with the solved base, on which the base was just accepted. It stays
        // as it is unless the row is about the file's size, so a header trial is not refused for a
        // file that is too short.
        uint32_t size = base.minimumSize;
        // The size travels beside the snapshot, so the header stays as solved and the number given
        // to InputOf changes. For entry 6 the size 0xA7C3F must be accepted and 0xA7C3E refused.
        // No file of that length is needed, because the profile sees the number and not the bytes.
        if (c.field == kFileSize) {
          size = value;
        } else {
          SetField(snap, c.field, c.index, value);
          // Proves that the trial is the one the table describes. A value too wide for its field,
          // such as 0x100 for a one-byte linker number, could be stored cut down to 0, and the
          // verdict would then be about another value than the one reported. It stops the test
          // because such a row is a mistake in the table and not a finding about the profile.
          ASSERT_EQ(GetField(snap, size, c.field, c.index), value) << Describe(c, value);
        }
        // Meets judges the whole profile with its alternatives, not just the one picked by
        // `choices`. A refused value therefore has to fail everywhere: if it completed another
        // alternative, the result would be true and the row would fail here.
        EXPECT_EQ(Meets(d->profile, InputOf(snap, size)), expectMet) << Describe(c, value);
      }
    }
  }
  // Catches an entry that has no row at all, which the loop above would pass over in silence. It
  // uses EXPECT, so the numbers of all uncovered entries are reported in one run. A flag tells
  // that an entry has at least one row, not that each field of its profile has one.
  for (uint32_t entry = 1; entry <= 50; ++entry) EXPECT_TRUE(covered[entry]) << entry;
}

// Section names: case-sensitive unless the entry says "ignoring case".
TEST(CatalogueValues, SectionNamesCompareAsTheTextSays) {
  // One row puts one name into one section header of a solved base and states the verdict. Whether
  // case counts shows in the rows taken together: entry 19 with {0} takes "upx1" and "Upx1" as the
  // entry section's name, so case is ignored there, while entry 20 with {1} refuses "upx1" and
  // entry 7 with {0} takes "UPX1" but not "upx1".
  struct NameCheck {
    uint32_t entry;
    // Used for solving, as in Check. Entry 23 is expected to take ".neolit" from {0, 0} as well as
    // from {0, 1}: the verdict covers the alternatives that were not chosen too.
    Choices choices;
    // The snapshot holds separate copies of the two headers, and a row changes just one of them.
    // The other keeps its solved name, even if in a real file both would be the same section.
    bool entrySection;  // else the last raw section
    // At most 8 characters, the width of a section name in a PE header. The copy below goes by the
    // string's length, so a longer name would run over the header fields that follow.
    const char* name;
    // The verdict for the whole profile, so a true row also needs the name to agree with the other
    // values the chosen alternative put into the base.
    bool met;
  } checks[] = {
      {7, {0}, true, "UPX1", true},       {7, {0}, true, "upx1", false},
      {7, {1}, true, ".text", true},      {7, {1}, true, ".TEXT", false},
      {11, {}, false, ".rsrc", true},     {11, {}, false, ".Rsrc", false},
      {12, {}, true, ".TEXT", false},     {18, {}, false, ".RSRC", false},
      {19, {0}, true, "upx1", true},      {19, {0}, true, "Upx1", true},
      {19, {0}, false, ".RSRC", false},   {19, {1}, true, ".Text", false},
      {20, {1}, true, "upx1", false},     {23, {0, 1}, true, ".neolit", true},
      {23, {0, 0}, true, ".neolit", true}, {23, {0, 0}, true, ".NEOLIT", false},
      {23, {3, 0}, false, ".rrdata", true}, {23, {3, 0}, false, ".RRDATA", false},
      {26, {}, true, ".TEXT", true},      {26, {}, false, ".RsRc", true},
      {28, {}, false, ".RSRC", false},    {32, {}, true, ".Text", true},
      {33, {0}, true, ".TEXT", false},    {36, {}, false, ".data", true},
      {36, {}, false, ".DATA", false},    {39, {0}, false, ".rsrc", true},
      {39, {1}, false, ".reloc", true},   {39, {1}, false, ".Reloc", false},
      {40, {0}, true, ".text", true},     {41, {}, false, ".RELOC", false},
  };
  for (const NameCheck& n : checks) {
    // Dereferenced without a test of its own, so a row here must name an entry that
    // CatalogueDescription knows. The numbers in use all lie within 1 to 50, for which the test
    // above checks the description.
    const Profile& profile = CatalogueDescription(n.entry)->profile;
    // Each row solves its own base, so it can be changed in place; no copy for each trial is
    // needed as in the test above, where many values share one base.
    Assignment a = Solve(profile, n.choices);
    // Asked before the name is replaced, so that a refusal afterwards comes from the new name.
    // This matters most for the rows with `met` false, which would otherwise pass on a base that
    // was refused from the start.
    ASSERT_TRUE(Meets(profile, InputOf(a.snap, a.minimumSize))) << n.entry;
    // A PE section header begins with its 8-byte name, so the start of the header copy is also the
    // place to write to. Size, position and characteristics behind the name keep their solved
    // values and go on meeting their rows.
    uint8_t* header = n.entrySection ? a.snap.entrySection : a.snap.lastRawSection;
    // Clears the solved name first, because shorter names are padded with zeros to 8 bytes.
    // Written over ".rrdata" without this, ".rsrc" would leave ".rsrcta" and be refused for its
    // tail and not for its spelling.
    std::memset(header, 0, 8);
    // Copies the characters without the terminator; the zeros from the line above stand behind a
    // shorter name. A name of exactly 8 characters would fill the field and have no terminator,
    // which the PE format allows.
    std::memcpy(header, n.name, std::strlen(n.name));
    // The same question as before the change, with the same size, so the name is the one
    // difference between the two answers. EXPECT lets the remaining names be tried after a wrong
    // verdict.
    EXPECT_EQ(Meets(profile, InputOf(a.snap, a.minimumSize)), n.met)
        << "entry " << n.entry << " name " << n.name;
  }
}

}  // namespace
}  // namespace vxtest
