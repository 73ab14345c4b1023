// The host tool's side of "pubdir.inx": the readable source form, the writer
// that turns it into the file the module loads, and the reader that turns a
// file back into source.
//
// Source form, one statement a line; '#' starts a comment outside quotes:
//
//   vendor "TEXT"                       the 50-byte vendor field (default: the
//                                       module's vendor text, zero-padded)
//   reserved N N                        count words 9 and 10 (default 0 0)
//   publisher "FIRST" "SECOND" verdict N name "NAME" [extra N]
//   certificate "FIRST" "SECOND" verdict N name "NAME" [extra N]
//   exclusion "FIRST" "SECOND" [extra N]
//   trailer "BYTES"                     bytes stored after the entry data
//
// Strings are written in double quotes; \" \\ and \xHH (two hex digits)
// stand for a quote, a backslash and any byte. Numbers are decimal or 0x hex.
// Entries keep their order within their list; the lists are numbered
// publishers first, then certificates, then exclusions.
//
// The writer's layout is canonical: each string table holds every distinct
// string once, in the order of first use, and a name is stored with one
// terminating zero. Reading refuses a file in any other layout, so that
// writing what was read gives back the same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pubdir {

using Bytes = std::string;  // raw bytes, any value

struct SourceEntry {
  Bytes first;
  Bytes second;
  uint32_t verdict = 0;
  Bytes name;  // without its terminating zero
  uint32_t extra = 0;
  int line = 0;  // source line, for messages
};

struct Source {
  Bytes vendor;  // up to 50 bytes; shorter is zero-padded
  uint32_t reserved[2] = {0, 0};
  std::vector<SourceEntry> publishers;
  std::vector<SourceEntry> certificates;
  std::vector<SourceEntry> exclusions;
  Bytes trailer;

  Source();
};

// Parses source text; false with "LINE: message" in *error.
[[nodiscard]] bool ParseSource(const std::string& text, Source* out, std::string* error);
// The canonical text of a source: ParseSource(FormatSource(s)) gives s back.
std::string FormatSource(const Source& source);

// Lays out the file. False when a string does not fit its length byte or the
// vendor text is longer than its field. It writes what it is given: the rules
// that the module adds (strings of 4 bytes or more, at least one entry) are
// checked by ModuleRules.
[[nodiscard]] bool BuildIndex(const Source& source, std::vector<uint8_t>* out, std::string* error);
// The problems that would make the module refuse the index or never report
// an entry: errors (refused) and warnings (loads, but an entry is inert).
void ModuleRules(const Source& source, std::vector<std::string>* errors,
                 std::vector<std::string>* warnings);

// The module's own reading of an index file (pubindex/pubdir_format.h): ""
// when the module loads it, else why not, naming the entry or string at
// fault. *entries, when given, receives the number of entries.
std::string CheckIndex(const std::vector<uint8_t>& file, size_t* entries = nullptr);

// Writes a file back as source text: false with the reason when the module
// refuses it (the same reason CheckIndex gives) or when it is not in the
// writer's layout (duplicate, unused or reordered strings, table sizes that
// do not match the strings, names with bytes after their zero), so that
// building the text gives back the very bytes. The text is written straight
// from the file, in memory of the order of the file and the text.
[[nodiscard]] bool DumpIndex(const std::vector<uint8_t>& file, std::string* text, std::string* error);
// The same, parsed back into source.
[[nodiscard]] bool ReadIndex(const std::vector<uint8_t>& file, Source* out, std::string* error);

// Quotes bytes the way the source form writes them.
std::string Quote(std::string_view bytes);

// Recomputes the header checksum of a laid-out file (for hand-made variants).
void FixChecksum(std::vector<uint8_t>* file);

}  // namespace pubdir
