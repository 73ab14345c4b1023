// A readable dump of the record table as the engine receives it: one block
// per record with its flags, parameters, conditions, patterns and which check
// it carries. Check functions are named by the first record (in table order)
// that carries the same function, so shared and distinct checks show.
#pragma once

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "records/detection_record.h"

namespace recordtest {

inline std::string Hex(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

inline std::string Printable(const uint8_t* bytes, uint32_t length) {
  std::string out;
  for (uint32_t i = 0; i < length; ++i) {
    uint8_t c = bytes[i];
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
    }
  }
  return out;
}

inline std::string DumpRecords(DetectionRecord* const* table, uint32_t count) {
  std::map<RecordCheck, uint32_t> firstCarrier;
  for (uint32_t i = 0; i < count; ++i) {
    // Packed fields are copied out, never bound to references.
    RecordCheck check = table[i]->check;
    if (check && !firstCarrier.count(check)) firstCarrier[check] = table[i]->detectionId;
  }
  std::string out;
  for (uint32_t i = 0; i < count; ++i) {
    const DetectionRecord& r = *table[i];
    out += std::to_string(i + 1) + " " + std::to_string(r.detectionId) + " " +
           std::string(r.name, strnlen(r.name, sizeof r.name)) + "\n";
    out += "  flags " + std::to_string(r.summaryFlags) + ", aux \"" +
           std::string(r.auxiliaryText ? r.auxiliaryText : "(null)") + "\", check " +
           (r.check ? "of " + std::to_string(firstCarrier[RecordCheck(r.check)]) : std::string("none")) + "\n";
    for (uint32_t p = 0; p < kRecordParameterCount; ++p)
      if (p == 0 || r.parameters[p].first || r.parameters[p].second)
        out += "  parameter " + std::to_string(p + 1) + " (" + Hex(r.parameters[p].first) + ", " +
               Hex(r.parameters[p].second) + ")\n";
    for (uint32_t c = 0; c < r.headerConditionCount; ++c) {
      const HeaderCondition& h = r.headerConditions[c];
      out += "  header (" + std::to_string(h.fieldId) + ", " + std::to_string(h.comparison) +
             ", " + Hex(h.value) + ")\n";
    }
    for (uint32_t c = 0; c < r.sectionConditionCount; ++c) {
      const SectionCondition& s = r.sectionConditions[c];
      out += "  section " + std::to_string(s.selector) + " (" + std::to_string(s.fieldId) + ", " +
             std::to_string(s.comparison) + ", " + Hex(s.value) + ")\n";
    }
    for (uint32_t c = 0; c < r.nameConditionCount; ++c) {
      const SectionNameCondition& n = r.nameConditions[c];
      out += "  name " + std::to_string(n.selector) + " (" + std::to_string(n.comparison) + ", \"" +
             Printable(reinterpret_cast<const uint8_t*>(n.name), sizeof n.name) + "\")\n";
    }
    for (uint32_t c = 0; c < r.patternCount; ++c) {
      const ContentPattern& p = r.patterns[c];
      const uint8_t* raw = reinterpret_cast<const uint8_t*>(&p);
      out += "  pattern " + std::to_string(p.length) + " bytes \"" + Printable(p.bytes, p.length) +
             "\"\n   ";
      // Every match parameter byte, pointer slot excepted.
      for (uint32_t b = 0; b < sizeof(ContentPattern); ++b) {
        if (b >= 16 && b < 20) continue;
        char cell[4];
        std::snprintf(cell, sizeof cell, " %02X", raw[b]);
        out += cell;
      }
      out += "\n";
    }
  }
  return out;
}

}  // namespace recordtest
