/*
 * Walks a profile's rows recursively and makes altered copies of one header snapshot, each aimed
 * at a single row. Range, bit and name rows yield candidates directly, while an any-of row only
 * leads into one nested profile. The results and the count of any-of rows met are shared by the
 * whole recursion.
 */
#include "tests/detectors/row_breaks.h"

#include <cstring>

namespace vxtest {
namespace {

void Breaks(const Profile& p, const std::vector<int>& choices, size_t& next,
            const std::vector<std::pair<uint32_t, int>>& path, const HeaderSnapshot& snap,
            uint32_t size, std::vector<RowBreak>& out) {
  for (uint32_t i = 0; i < p.count; ++i) {
    const Cond& c = p.rows[i];
    std::vector<std::pair<uint32_t, int>> here = path;
    here.emplace_back(i, -1);
    // Probes are tested against the whole row: with spans 1-3 and 4-6 and value 2, probe 4 lands
    // in the second span and is dropped. The stored pointer to the row requires the profile to
    // outlive the results.
    auto push = [&](const std::string& what, HeaderSnapshot s, uint32_t sz) {
      if (!Holds(c, InputOf(s, sz)))
        out.push_back({"row " + std::to_string(i) + " " + what, here, &c, s, sz});
    };
    switch (c.test) {
      case Test::kIn: {
        const uint32_t v = GetField(snap, size, c.field, c.index);
        for (uint32_t k = 0; k < c.spanCount; ++k) {
          const Span& s = c.spans[k];
          if (v < s.lo || v > s.hi) continue;
          std::vector<uint32_t> probes;
          // The guards stop the probes from wrapping around at either end of the 32-bit range.
          if (s.hi != 0xFFFFFFFFu) probes.push_back(s.hi + 1);
          if (s.lo != 0) probes.push_back(s.lo - 1);
          for (uint32_t w : probes) {
            HeaderSnapshot m = snap;
            uint32_t sz = size;
            if (c.field == Field::kFileSize) {
              sz = w;
            } else {
              // Compound fields and bytes hold fewer bits than 32.
              SetField(m, c.field, c.index, w);
              // A value that does not read back was cut to fit, so its label would be wrong.
              if (GetField(m, sz, c.field, c.index) != w) continue;
            }
            push("value " + std::to_string(w), m, sz);
          }
        }
        break;
      }
      case Test::kHasBits: {
        HeaderSnapshot m = snap;
        // Finds the highest set bit, 0x2000 for mask 0x2002; the mask must not be zero, or the
        // search never ends.
        uint32_t top = 0x80000000u;
        while (!(c.mask & top)) top >>= 1;
        SetField(m, c.field, c.index, GetField(snap, size, c.field, c.index) & ~top);
        push("bit cleared", m, size);
        break;
      }
      case Test::kNamed:
      case Test::kNamedNoCase: {
        HeaderSnapshot m = snap;
        uint8_t* header = c.field == Field::kEntrySectionName ? m.entrySection : m.lastRawSection;
        // Eight characters: the name has no zero byte behind the text.
        for (size_t k = std::strlen(c.name); k < 8; ++k) header[k] = 'x';
        push("8-character name", m, size);
        break;
      }
      case Test::kAnyOf: {
        // Slots are numbered depth first: any-of rows inside the chosen alternative take theirs
        // before later rows here.
        const size_t slot = next++;
        const int pick = slot < choices.size() ? choices[slot] : 0;
        std::vector<std::pair<uint32_t, int>> into = path;
        into.emplace_back(i, pick);
        Breaks(c.alternatives[pick], choices, next, into, snap, size, out);
        break;
      }
    }
  }
}

}  // namespace

std::vector<RowBreak> RowBreaks(const Profile& profile, const std::vector<int>& choices,
                                const HeaderSnapshot& snap, uint32_t size) {
  std::vector<RowBreak> out;
  size_t next = 0;
  Breaks(profile, choices, next, {}, snap, size, out);
  return out;
}

}  // namespace vxtest
