// The words and numbers of an explanation: how values read, and the reading
// of an engine condition. Shared by the collector and the renderer.
#pragma once

#include <cstdint>
#include <string>

#include "engine/explain.h"

namespace explain {

// 0 to 9 as they are, others as 0x1F00.
std::string Hex(uint32_t value);
// A field's value as VORIDEV1_SHOW_* says: 0x1F00, 5, 10.0.
std::string Shown(uint32_t value, uint32_t show);
// "A3 48 4B BE"; "a3484bbe"; text with every byte outside printable ASCII
// (and the backslash and quote) written \xNN.
std::string SpacedHex(const uint8_t* bytes, uint32_t length);
std::string PlainHex(const uint8_t* bytes, uint32_t length);
std::string Printable(const uint8_t* bytes, uint32_t length);

// A profile row: "NumberOfSections is 5, wants 3..8"; for an any-of row the
// nearest of its alternatives (the one with the most rows that held).
std::string RowReading(const Row& row);
Json RowJson(const Row& row);

// The reading and the JSON of an engine condition or pattern as tested.
void ConditionReading(const recordeval::ConditionSeen& seen, std::string* reading, Json* json);

}  // namespace explain
