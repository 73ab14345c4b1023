// The ways of breaking each row of a detector's profile on a fixture's
// header snapshot: a range end plus or minus one, the top bit of a mask
// cleared, a name made 8 characters long. Each break is kept only when the
// row no longer holds on it; any-of rows are followed into the alternative
// the case chose. The catalogue test requires the entry to decline on each
// break, the explanation test that the explanation names the broken row.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/detectors/detector_fixture.h"

namespace vxtest {

struct RowBreak {
  std::string what;                            // "row 3 value 17", for messages
  std::vector<std::pair<uint32_t, int>> path;  // (row, alternative taken; -1 for the broken row)
  const Cond* row;                             // the broken row
  HeaderSnapshot snap;
  uint32_t size;
};

// Every break of profile's rows on snap (and the file size), taking at the
// n-th any-of row met the alternative choices[n] (0 past its end).
std::vector<RowBreak> RowBreaks(const Profile& profile, const std::vector<int>& choices,
                                const HeaderSnapshot& snap, uint32_t size);

}  // namespace vxtest
