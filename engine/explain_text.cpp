/*
 * Turns numbers, bytes, profile rows and record conditions into short English readings and
 * matching JSON. The small formatters come first and the rest is built on them: a row or condition
 * picks its wording by its test or kind, formats its values through Hex, Shown, SpacedHex or
 * Printable, and puts the finished reading into its JSON. Nothing here keeps state, so the
 * functions can be called in any order. Rows can nest through their alternatives, and RowReading
 * and RowJson follow them by calling themselves. Positions that count from 0 inside are written
 * from 1.
 */
#include "engine/explain_text.h"

#include <algorithm>
#include <cstdio>

namespace explain {

std::string Hex(uint32_t value) {
  // Below 10 both bases look the same, so the prefix is left off: 9 gives "9" and 10 gives "0xA".
  if (value < 10) return std::to_string(value);
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

std::string Shown(uint32_t value, uint32_t show) {
  switch (show) {
    case VORIDEV1_SHOW_NUMBER: return std::to_string(value);
    // The low byte is the minor part and all bits above it the major: 0x0E1D gives "14.29". The
    // 16-bit form splits at the middle instead, so 0x00060001 gives "6.1".
    case VORIDEV1_SHOW_VERSION8: return std::to_string(value >> 8) + "." + std::to_string(value & 0xFF);
    case VORIDEV1_SHOW_VERSION16:
      return std::to_string(value >> 16) + "." + std::to_string(value & 0xFFFF);
    default: return Hex(value);
  }
}

std::string SpacedHex(const uint8_t* bytes, uint32_t length) {
  std::string text;
  char pair[4];
  // Null bytes give an empty text whatever the length.
  for (uint32_t i = 0; bytes && i < length; ++i) {
    // The space goes before each byte but the first, so none trails. The buffer just fits a space,
    // two digits and the final zero.
    std::snprintf(pair, sizeof pair, i ? " %02X" : "%02X", bytes[i]);
    text += pair;
  }
  return text;
}

std::string PlainHex(const uint8_t* bytes, uint32_t length) {
  std::string text;
  char pair[3];
  for (uint32_t i = 0; bytes && i < length; ++i) {
    // Lower case without spaces, the usual way to write a digest.
    std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

std::string Printable(const uint8_t* bytes, uint32_t length) {
  std::string text;
  char escape[5];
  for (uint32_t i = 0; bytes && i < length; ++i) {
    const uint8_t c = bytes[i];
    // The backslash and the quote are escaped along with bytes outside printable ASCII. A
    // backslash in the result therefore always starts an escape, and the text can stand between
    // quotes: the bytes of a"b become a\x22b.
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      text += static_cast<char>(c);
    } else {
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      text += escape;
    }
  }
  return text;
}

namespace {

// A section name of 8 bytes, up to its first zero.
std::string NameText(const std::array<uint8_t, 8>& name) {
  // A name that uses all 8 bytes has no zero; find then returns the end and the whole name is
  // taken.
  const auto end = std::find(name.begin(), name.end(), 0);
  return Printable(name.data(), static_cast<uint32_t>(end - name.begin()));
}

std::string FieldLabel(const Row& row) {
  // For this field alone the index is part of the label, so index 3 reads "EB[3]".
  return row.field == "EB" ? "EB[" + std::to_string(row.fieldIndex) + "]" : row.field;
}

std::string SpanText(const ObservedSpan& span, uint32_t show) {
  // Equal ends are tested first, so that 0 to 0 reads "0" and not "at most 0". The highest 32-bit
  // value stands for no upper limit. Shown as numbers, 0 to 8 reads "at most 8", 4 to 8 reads
  // "4..8", and 4 up to the highest value reads "at least 4".
  if (span.low == span.high) return Shown(span.low, show);
  if (span.high == 0xFFFFFFFFu) return "at least " + Shown(span.low, show);
  if (span.low == 0) return "at most " + Shown(span.high, show);
  return Shown(span.low, show) + ".." + Shown(span.high, show);
}

const char* TestName(uint32_t test) {
  switch (test) {
    case VORIDEV1_ROW_IN: return "in";
    case VORIDEV1_ROW_HAS_BITS: return "has bits";
    case VORIDEV1_ROW_NAMED: return "named";
    case VORIDEV1_ROW_NAMED_NO_CASE: return "named, any case";
    case VORIDEV1_ROW_ANY_OF: return "any of";
    default: return "?";
  }
}

// The rows of an alternative that held before the one that ended it.
uint32_t HeldRows(const std::vector<Row>& rows) {
  return static_cast<uint32_t>(std::count_if(rows.begin(), rows.end(),
                                             [](const Row& r) { return r.held; }));
}

}  // namespace

std::string RowReading(const Row& row) {
  switch (row.test) {
    case VORIDEV1_ROW_IN: {
      std::string wants;
      // Spans are alternatives to each other: 6 to 6 and 10 to the highest value, shown in hex,
      // give "6 or at least 0xA".
      for (const ObservedSpan& span : row.spans)
        wants += (wants.empty() ? "" : " or ") + SpanText(span, row.show);
      return FieldLabel(row) + " is " + Shown(row.value, row.show) + ", wants " + wants;
    }
    // The value follows the row's own way of showing, but the mask is given in hex, where its bits
    // are easier to see.
    case VORIDEV1_ROW_HAS_BITS:
      return FieldLabel(row) + " is " + Shown(row.value, row.show) + ", wants the bits " +
             Hex(row.mask);
    case VORIDEV1_ROW_NAMED:
    case VORIDEV1_ROW_NAMED_NO_CASE: {
      const std::string wants = "\"" + row.wantedName + "\"" +
                                (row.test == VORIDEV1_ROW_NAMED_NO_CASE ? " in any case" : "");
      // An empty name means that no section was there to compare, which is told apart from a
      // section whose name is blank.
      if (!row.name) return "there is no section for " + row.field + ", wants " + wants;
      return row.field + " is \"" + NameText(*row.name) + "\", wants " + wants;
    }
    case VORIDEV1_ROW_ANY_OF: {
      const std::string none =
          "none of the " + std::to_string(row.value) + " alternatives holds";
      if (row.alternatives.empty()) return none;
      // The nearest alternative is the one with the most rows held, and a tie keeps the earlier.
      // With 1, 2 and 2 rows held the index is 1, read out as "the nearest, 2". Its last row
      // explains the failure, and if that is an any-of row itself the reading goes down another
      // level.
      size_t nearest = 0;
      for (size_t a = 1; a < row.alternatives.size(); ++a)
        if (HeldRows(row.alternatives[a]) > HeldRows(row.alternatives[nearest])) nearest = a;
      const std::vector<Row>& rows = row.alternatives[nearest];
      if (rows.empty()) return none;
      return none + "; the nearest, " + std::to_string(nearest + 1) + ", fails at row " +
             std::to_string(rows.back().index + 1) + " of " + std::to_string(rows.back().count) +
             ": " + RowReading(rows.back());
    }
    default:
      return "an unknown test";
  }
}

Json RowJson(const Row& row) {
  Json json;
  json["row"] = row.index + 1;
  json["of"] = row.count;
  json["test"] = TestName(row.test);
  // An any-of row tests no field of its own; its alternatives carry theirs.
  if (row.test != VORIDEV1_ROW_ANY_OF) json["field"] = FieldLabel(row);
  switch (row.test) {
    case VORIDEV1_ROW_IN: {
      json["value"] = row.value;
      Json spans = Json::array();
      // Each span becomes a pair of low and high as plain numbers. The wording for open ends is
      // only in the reading.
      for (const ObservedSpan& span : row.spans) spans.push_back({span.low, span.high});
      json["wants"] = spans;
      break;
    }
    case VORIDEV1_ROW_HAS_BITS:
      json["value"] = row.value;
      json["wants"] = row.mask;
      break;
    case VORIDEV1_ROW_NAMED:
    case VORIDEV1_ROW_NAMED_NO_CASE:
      // Null says that there is no section, an empty string that its name is empty.
      json["value"] = row.name ? Json(NameText(*row.name)) : Json(nullptr);
      json["wants"] = row.wantedName;
      break;
    case VORIDEV1_ROW_ANY_OF: {
      Json alternatives = Json::array();
      for (const std::vector<Row>& rows : row.alternatives) {
        Json alternative;
        alternative["rows_held"] = HeldRows(rows);
        // Only the last row of an alternative is given in full, with the number of rows held
        // beside it. An alternative without rows gets the number alone.
        if (!rows.empty()) alternative["failed"] = RowJson(rows.back());
        alternatives.push_back(alternative);
      }
      json["alternatives"] = alternatives;
      break;
    }
  }
  json["held"] = row.held;
  json["reading"] = RowReading(row);
  return json;
}

namespace {

const char* ComparisonSymbol(uint8_t comparison) {
  switch (comparison) {
    case kCompareEqual: return "=";
    case kCompareNotEqual: return "!=";
    case kCompareCode4: return ">";
    case kCompareAtMost: return "<=";
    case kCompareAtLeast: return ">=";
    case kCompareAllBits: return "all bits";
    default: return "?";
  }
}

std::string Wants(uint8_t comparison, uint32_t value) {
  // Null from ComparisonWords marks a comparison the engine does not know; its number is then
  // shown. Otherwise the value follows the words directly, so any space between them has to be
  // part of the words.
  const char* words = recordeval::ComparisonWords(comparison);
  if (!words) return "a comparison the engine does not know (" + std::to_string(comparison) + ")";
  return words + Hex(value);
}

Json Optional(const std::optional<uint32_t>& value) {
  // Null keeps a value that could not be read apart from a value of 0.
  return value ? Json(*value) : Json(nullptr);
}

std::string SectionName(const recordeval::SelectedSection& section) {
  std::array<uint8_t, 8> name{};
  std::copy(section.header.Name, section.header.Name + 8, name.begin());
  return NameText(name);
}

}  // namespace

// The kind decides which type the untyped condition pointer is cast to, so the two must agree.
// Each case writes its own keys and the reading; the keys common to all kinds follow after the
// switch. Both output pointers must be valid.
void ConditionReading(const recordeval::ConditionSeen& seen, std::string* reading, Json* json) {
  const recordeval::ConditionFound& found = seen.found;
  Json& j = *json;
  switch (seen.kind) {
    // The conditions are packed: their fields are read by value (the unary
    // plus), never bound to a reference.
    case recordeval::ConditionKind::kHeader: {
      const auto& c = *static_cast<const HeaderCondition*>(seen.condition);
      const std::string field = recordeval::HeaderFieldName(c.fieldId);
      j["kind"] = "header";
      j["id"] = +c.fieldId;
      j["field"] = field;
      j["value"] = Optional(found.value);
      j["comparison"] = ComparisonSymbol(c.comparison);
      j["wants"] = +c.value;
      *reading = found.value ? field + " is " + Hex(*found.value) + ", wants " + Wants(c.comparison, c.value)
                             : field + " has no value in this file";
      break;
    }
    case recordeval::ConditionKind::kSection: {
      const auto& c = *static_cast<const SectionCondition*>(seen.condition);
      const std::string where = recordeval::SelectorName(c.selector);
      const std::string field = recordeval::SectionFieldName(c.fieldId);
      j["kind"] = "section";
      j["selector"] = +c.selector;
      // The index and the value are null separately, since a section can exist while the field has
      // no value in it. The reading below tests for the section first, for the same reason.
      j["section"] = found.section ? Json(found.section->index) : Json(nullptr);
      j["field"] = field;
      j["value"] = Optional(found.value);
      j["comparison"] = ComparisonSymbol(c.comparison);
      j["wants"] = +c.value;
      if (!found.section) *reading = where + " does not exist";
      else if (!found.value) *reading = where + " " + field + " has no value";
      else *reading = where + " " + field + " is " + Hex(*found.value) + ", wants " + Wants(c.comparison, c.value);
      break;
    }
    case recordeval::ConditionKind::kName: {
      const auto& c = *static_cast<const SectionNameCondition*>(seen.condition);
      const std::string where = recordeval::SelectorName(c.selector);
      std::array<uint8_t, 8> wantedBytes{};
      // The wanted name is copied into an 8-byte array so that NameText treats it just like the
      // name found, cutting both at the first zero.
      std::copy(c.name, c.name + 8, wantedBytes.begin());
      const std::string wanted = NameText(wantedBytes);
      j["kind"] = "name";
      j["selector"] = +c.selector;
      j["section"] = found.section ? Json(found.section->index) : Json(nullptr);
      j["value"] = found.section ? Json(SectionName(*found.section)) : Json(nullptr);
      j["comparison"] = ComparisonSymbol(c.comparison);
      j["wants"] = wanted;
      // For "not equal" the name is what the section must not have, so the wish reads "anything
      // but" that name.
      const std::string wants = std::string(c.comparison == kCompareNotEqual ? "anything but " : "") +
                                "\"" + wanted + "\"";
      *reading = found.section ? where + " Name is \"" + SectionName(*found.section) + "\", wants " + wants
                               : where + " does not exist, wants one named " + wants;
      break;
    }
    case recordeval::ConditionKind::kPattern: {
      const auto& c = *static_cast<const ContentPattern*>(seen.condition);
      // At most 16 bytes are shown, to keep the reading on one line: a pattern of 40 gives its
      // first 16 and " ...". The JSON length still tells the full size.
      const uint32_t shown = std::min<uint32_t>(+c.length, 16);
      const std::string wanted = SpacedHex(c.bytes, shown) + (c.length > shown ? " ..." : "");
      j["kind"] = "pattern";
      j["pattern"] = seen.index + 1;
      j["length"] = +c.length;
      j["behind_entry"] = +c.word23;
      j["slack"] = +c.match0;
      // A negative start means that the entry point has no place in the file. It becomes null,
      // since 0 is a real offset.
      j["offset"] = found.start >= 0 ? Json(found.start) : Json(nullptr);
      j["window"] = found.window;
      // Fewer bytes may have been found than would be shown, so the smaller count is used.
      j["found"] = SpacedHex(found.bytes.data(), std::min<uint32_t>(found.bytes.size(), shown));
      j["wants"] = wanted;
      const std::string name = "pattern " + std::to_string(seen.index + 1);
      // The cases go from the least to the most found: no offset, too few bytes there, then a full
      // comparison. A window of 5 for a pattern of 12 reads "5 bytes at" the offset, "fewer than
      // its 12". The last case counts on found.bytes holding at least the bytes shown once the
      // window is as long as the pattern.
      if (found.start < 0) {
        *reading = name + ": the entry point maps to no file offset";
      } else if (found.window < c.length) {
        *reading = name + ": " + std::to_string(found.window) + " bytes at " +
                   Hex(static_cast<uint32_t>(found.start)) + ", fewer than its " +
                   std::to_string(c.length);
      } else {
        *reading = name + ": the " + std::to_string(c.length) + " bytes at " +
                   Hex(static_cast<uint32_t>(found.start)) + " (entry point + " + Hex(c.word23) +
                   (c.match0 ? ", and the " + std::to_string(c.match0) + " places behind" : "") +
                   ") are " + SpacedHex(found.bytes.data(), shown) +
                   (found.bytes.size() > shown ? " ..." : "") + ", want " + wanted;
      }
      break;
    }
  }
  // Written after the switch because the reading is copied into the JSON, and it is complete only
  // then.
  j["position"] = seen.position + 1;
  j["of"] = seen.count;
  j["held"] = seen.held;
  j["reading"] = *reading;
}

}  // namespace explain
