#include "engine/pubdir_codec.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "frame/le.h"
#include "pubindex/multi_string_matcher.h"
#include "pubindex/pubdir_format.h"

namespace pubdir {

Source::Source() : vendor(kVendorText, kVendorTextLength) {}

namespace {

constexpr uint32_t kMaxStringLength = 255;
constexpr uint32_t kMaxNameLength = 254;  // plus its zero

Bytes DefaultVendorField() {
  Bytes field(kVendorText, kVendorTextLength);
  field.resize(kVendorFieldSize, '\0');
  return field;
}

Bytes VendorField(const Bytes& vendor) {
  Bytes field = vendor;
  field.resize(kVendorFieldSize, '\0');
  return field;
}

// ---- source text ----

struct Token {
  bool quoted = false;
  std::string text;
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Tokenize(const std::string& line, std::vector<Token>* tokens, std::string* error) {
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      Token t;
      t.quoted = true;
      ++i;
      for (;;) {
        if (i >= line.size()) {
          *error = "unterminated string";
          return false;
        }
        char d = line[i++];
        if (d == '"') break;
        if (d != '\\') {
          t.text += d;
          continue;
        }
        if (i >= line.size()) {
          *error = "unterminated string";
          return false;
        }
        char e = line[i++];
        if (e == '"' || e == '\\') {
          t.text += e;
        } else if (e == 'x' && i + 1 < line.size() && HexDigit(line[i]) >= 0 &&
                   HexDigit(line[i + 1]) >= 0) {
          t.text += static_cast<char>(HexDigit(line[i]) * 16 + HexDigit(line[i + 1]));
          i += 2;
        } else {
          *error = "bad escape (use \\\" \\\\ or \\xHH)";
          return false;
        }
      }
      tokens->push_back(t);
    } else {
      Token t;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' &&
             line[i] != '#' && line[i] != '"')
        t.text += line[i++];
      tokens->push_back(t);
    }
  }
  return true;
}

bool Number(const Token& t, uint32_t* out) {
  if (t.quoted || t.text.empty()) return false;
  const char* s = t.text.c_str();
  int base = 10;
  if (t.text.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s += 2;
  }
  uint64_t v = 0;
  for (; *s; ++s) {
    int d = HexDigit(*s);
    if (d < 0 || d >= base) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFu) return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

// Reads the statement of one entry line; tokens[0] is its keyword.
bool ParseEntry(const std::vector<Token>& tokens, bool reporting, SourceEntry* e, std::string* error) {
  size_t i = 1;
  if (tokens.size() < 3 || !tokens[1].quoted || !tokens[2].quoted) {
    *error = "expected two quoted strings after '" + tokens[0].text + "'";
    return false;
  }
  e->first = tokens[1].text;
  e->second = tokens[2].text;
  i = 3;
  bool haveVerdict = false, haveName = false, haveExtra = false;
  while (i < tokens.size()) {
    const Token& key = tokens[i];
    if (key.quoted || i + 1 >= tokens.size()) {
      *error = "expected a field name and its value";
      return false;
    }
    const Token& value = tokens[i + 1];
    if (reporting && key.text == "verdict" && !haveVerdict) {
      if (!Number(value, &e->verdict)) {
        *error = "verdict: expected a 32-bit number";
        return false;
      }
      haveVerdict = true;
    } else if (reporting && key.text == "name" && !haveName) {
      if (!value.quoted) {
        *error = "name: expected a quoted string";
        return false;
      }
      e->name = value.text;
      haveName = true;
    } else if (key.text == "extra" && !haveExtra) {
      if (!Number(value, &e->extra)) {
        *error = "extra: expected a 32-bit number";
        return false;
      }
      haveExtra = true;
    } else {
      *error = "unexpected field '" + key.text + "'";
      return false;
    }
    i += 2;
  }
  if (reporting && (!haveVerdict || !haveName)) {
    *error = "'" + tokens[0].text + "' needs a verdict and a name";
    return false;
  }
  return true;
}

// ---- binary layout ----

// A string table in the order of first use.
struct Table {
  std::vector<Bytes> strings;
  std::map<Bytes, uint32_t> where;
  uint32_t Add(const Bytes& s) {
    auto it = where.find(s);
    if (it != where.end()) return it->second;
    uint32_t index = static_cast<uint32_t>(strings.size());
    strings.push_back(s);
    where.emplace(s, index);
    return index;
  }
  uint32_t Size() const {
    uint32_t size = 0;
    for (const Bytes& s : strings) size += 1 + static_cast<uint32_t>(s.size());
    return size;
  }
};

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4];
  StoreU32(b, v);
  out->insert(out->end(), b, b + 4);
}

}  // namespace

std::string Quote(std::string_view bytes) {
  std::string out = "\"";
  for (char c : bytes) {
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u <= 0x7E) {
      out += c;
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    }
  }
  return out + "\"";
}

bool ParseSource(const std::string& text, Source* out, std::string* error) {
  *out = Source();
  bool haveVendor = false, haveReserved = false, haveTrailer = false;
  size_t start = 0;
  int lineNumber = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    std::vector<Token> tokens;
    std::string why;
    auto fail = [&](const std::string& message) {
      *error = std::to_string(lineNumber) + ": " + message;
      return false;
    };
    if (!Tokenize(line, &tokens, &why)) return fail(why);
    if (tokens.empty()) continue;
    if (tokens[0].quoted) return fail("a statement starts with a keyword");
    const std::string& keyword = tokens[0].text;
    if (keyword == "publisher" || keyword == "certificate" || keyword == "exclusion") {
      SourceEntry e;
      e.line = lineNumber;
      if (!ParseEntry(tokens, keyword != "exclusion", &e, &why)) return fail(why);
      (keyword == "publisher" ? out->publishers
       : keyword == "certificate" ? out->certificates
                                  : out->exclusions)
          .push_back(e);
    } else if (keyword == "vendor") {
      if (haveVendor) return fail("a second 'vendor'");
      if (tokens.size() != 2 || !tokens[1].quoted) return fail("vendor: expected one quoted string");
      if (tokens[1].text.size() > kVendorFieldSize)
        return fail("vendor: longer than its 50-byte field");
      out->vendor = tokens[1].text;
      haveVendor = true;
    } else if (keyword == "reserved") {
      if (haveReserved) return fail("a second 'reserved'");
      if (tokens.size() != 3 || !Number(tokens[1], &out->reserved[0]) ||
          !Number(tokens[2], &out->reserved[1]))
        return fail("reserved: expected two 32-bit numbers");
      haveReserved = true;
    } else if (keyword == "trailer") {
      if (haveTrailer) return fail("a second 'trailer'");
      if (tokens.size() != 2 || !tokens[1].quoted) return fail("trailer: expected one quoted string");
      out->trailer = tokens[1].text;
      haveTrailer = true;
    } else {
      return fail("unknown statement '" + keyword + "'");
    }
  }
  return true;
}

namespace {

// The lines of the source form, shared by FormatSource and the reading of
// a file, which writes them straight from the file's bytes.
void AppendHead(std::string* out, const Bytes& vendorField, const uint32_t reserved[2]) {
  Bytes vendor = VendorField(vendorField);
  if (vendor != DefaultVendorField()) {
    while (!vendor.empty() && vendor.back() == '\0') vendor.pop_back();
    *out += "vendor " + Quote(vendor) + "\n";
  }
  if (reserved[0] || reserved[1])
    *out += "reserved " + std::to_string(reserved[0]) + " " + std::to_string(reserved[1]) + "\n";
}

void AppendEntry(std::string* out, EntryList list, std::string_view first, std::string_view second,
                 uint32_t verdict, std::string_view name, uint32_t extra) {
  static const char* const kKeywords[] = {"publisher", "certificate", "exclusion"};
  *out += kKeywords[static_cast<int>(list)];
  *out += " " + Quote(first) + " " + Quote(second);
  if (list != EntryList::kExclusion) *out += " verdict " + std::to_string(verdict) + " name " + Quote(name);
  if (extra) *out += " extra " + std::to_string(extra);
  *out += "\n";
}

void AppendTrailer(std::string* out, std::string_view trailer) {
  if (!trailer.empty()) *out += "trailer " + Quote(trailer) + "\n";
}

}  // namespace

std::string FormatSource(const Source& s) {
  std::string out;
  AppendHead(&out, s.vendor, s.reserved);
  for (const SourceEntry& e : s.publishers)
    AppendEntry(&out, EntryList::kPublisher, e.first, e.second, e.verdict, e.name, e.extra);
  for (const SourceEntry& e : s.certificates)
    AppendEntry(&out, EntryList::kCertificate, e.first, e.second, e.verdict, e.name, e.extra);
  for (const SourceEntry& e : s.exclusions)
    AppendEntry(&out, EntryList::kExclusion, e.first, e.second, 0, {}, e.extra);
  AppendTrailer(&out, s.trailer);
  return out;
}

bool BuildIndex(const Source& s, std::vector<uint8_t>* out, std::string* error) {
  if (s.vendor.size() > kVendorFieldSize) {
    *error = "the vendor text is longer than its 50-byte field";
    return false;
  }
  Table firsts, seconds, names;
  std::vector<uint8_t> entries;
  auto strings = [&](const SourceEntry& e, bool reporting) -> bool {
    auto tooLong = [&](const char* what) {
      *error = "line " + std::to_string(e.line) + ": " + what + " longer than " +
               (reporting && what[0] == 'n' ? "254" : "255") + " bytes";
      return false;
    };
    if (e.first.size() > kMaxStringLength) return tooLong("first string");
    if (e.second.size() > kMaxStringLength) return tooLong("second string");
    if (reporting && e.name.size() > kMaxNameLength) return tooLong("name");
    PutU32(&entries, firsts.Add(e.first));
    PutU32(&entries, seconds.Add(e.second));
    if (reporting) {
      PutU32(&entries, e.verdict);
      PutU32(&entries, names.Add(e.name + '\0'));
    }
    PutU32(&entries, e.extra);
    return true;
  };
  for (const SourceEntry& e : s.publishers)
    if (!strings(e, true)) return false;
  for (const SourceEntry& e : s.certificates)
    if (!strings(e, true)) return false;
  for (const SourceEntry& e : s.exclusions)
    if (!strings(e, false)) return false;

  std::vector<uint8_t> body;  // plain, before encoding
  uint32_t words[kCountWords] = {};
  words[kWordPublisherCount] = static_cast<uint32_t>(s.publishers.size());
  words[kWordExclusionCount] = static_cast<uint32_t>(s.exclusions.size());
  words[kWordCertificateCount] = static_cast<uint32_t>(s.certificates.size());
  words[kWordTable1Strings] = static_cast<uint32_t>(firsts.strings.size());
  words[kWordTable1Size] = firsts.Size();
  words[kWordTable2Strings] = static_cast<uint32_t>(seconds.strings.size());
  words[kWordTable2Size] = seconds.Size();
  words[kWordTable3Strings] = static_cast<uint32_t>(names.strings.size());
  words[kWordTable3Size] = names.Size();
  words[kWordReserved1] = s.reserved[0];
  words[kWordReserved2] = s.reserved[1];
  for (uint32_t w : words) PutU32(&body, w);
  for (const Table* t : {&firsts, &seconds, &names})
    for (const Bytes& str : t->strings) {
      body.push_back(static_cast<uint8_t>(str.size()));
      body.insert(body.end(), str.begin(), str.end());
    }
  body.insert(body.end(), entries.begin(), entries.end());

  std::vector<uint8_t> file(kHeaderSize, 0);
  for (uint32_t i = 0; i < 4; ++i) file[kMagicOffset + i] = static_cast<uint8_t>(kMagic[i]);
  file[kVersionOffset] = kVersionMajor;
  file[kVersionOffset + 1] = kVersionMinor;
  Bytes vendor = VendorField(s.vendor);
  for (uint32_t i = 0; i < kVendorFieldSize; ++i)
    file[kVendorOffset + i] = static_cast<uint8_t>(vendor[i]);
  for (uint8_t b : body) file.push_back(EncodeByte(b));
  FixChecksum(&file);
  file.insert(file.end(), s.trailer.begin(), s.trailer.end());
  *out = std::move(file);
  return true;
}

void FixChecksum(std::vector<uint8_t>* file) {
  if (file->size() < kStringDataOffset) return;
  // The words are stored encoded: decode them to find where the entry data ends.
  uint8_t block[kCountBlockSize];
  std::memcpy(block, file->data() + kHeaderSize, kCountBlockSize);
  uint32_t ignored = 0;
  SumAndDecode(block, kCountBlockSize, &ignored);
  Counts counts;
  for (uint32_t w = 0; w < kCountWords; ++w) counts.words[w] = LoadU32(block + 4 * w);
  const uint64_t end = std::min<uint64_t>(
      kStringDataOffset + counts.StringDataSize() + counts.EntryDataSize(), file->size());
  uint32_t sum = 0;
  for (uint64_t i = kHeaderSize; i < end; ++i) sum += (*file)[static_cast<size_t>(i)];
  StoreU32(file->data() + kChecksumOffset, sum);
}

void ModuleRules(const Source& s, std::vector<std::string>* errors,
                 std::vector<std::string>* warnings) {
  if (s.publishers.empty() && s.certificates.empty() && s.exclusions.empty())
    errors->push_back("no entries: the module refuses an empty index");
  Bytes vendor = VendorField(s.vendor);
  if (vendor.compare(0, kVendorTextLength, kVendorText, kVendorTextLength) != 0)
    errors->push_back("the vendor text does not begin with the module's \"" +
                      std::string(kVendorText) + "\"");
  auto check = [&](const SourceEntry& e, bool reporting) {
    std::string at = "line " + std::to_string(e.line) + ": ";
    if (e.first.size() < kMinMatchLength || e.second.size() < kMinMatchLength)
      errors->push_back(at + "a search string shorter than 4 bytes: the module refuses the index");
    if (reporting && e.name.size() > kMaxReportedNameLength)
      warnings->push_back(at + "the name is longer than 48 characters and is never reported");
    if (reporting && e.name.find('\0') != Bytes::npos)
      warnings->push_back(at + "the name holds a zero byte: only the text before it is reported");
  };
  for (const SourceEntry& e : s.publishers) check(e, true);
  for (const SourceEntry& e : s.certificates) check(e, true);
  for (const SourceEntry& e : s.exclusions) check(e, false);
}

namespace {

std::string RefusalText(const Fault& f, const Counts& counts) {
  static const char* const kTables[] = {"first strings", "second strings", "names"};
  auto entry = [&] {
    uint32_t i = f.entry;
    const char* list = "publisher";
    if (i >= counts.Publishers()) {
      i -= counts.Publishers();
      list = "certificate";
      if (i >= counts.Certificates()) {
        i -= counts.Certificates();
        list = "exclusion";
      }
    }
    return "entry " + std::to_string(f.entry) + " (" + list + " " + std::to_string(i) + ")";
  };
  const std::string string = "string " + std::to_string(f.string) + " of the " + kTables[f.table];
  switch (f.why) {
    case Refusal::kNone: return "";
    case Refusal::kUnreadable: return "cannot be opened";
    case Refusal::kShortHeader: return "shorter than its 60-byte header";
    case Refusal::kMagic: return "no \"DSIX\" magic";
    case Refusal::kVersion: return "version bytes are not 1 and 1";
    case Refusal::kVendor:
      return "the vendor text does not begin with the module's \"" + std::string(kVendorText) + "\"";
    case Refusal::kShortCountBlock: return "the file ends inside the count block";
    case Refusal::kEmpty: return "the file has no length";
    case Refusal::kNoStringData: return "no string data: the module refuses an index without strings";
    case Refusal::kStringDataPastEnd: return "the file ends inside the string data";
    case Refusal::kStringPastEnd: return "the strings run past the string data";
    case Refusal::kNameWithoutZero: return string + " has no zero byte to end it";
    case Refusal::kNoEntryData: return "no entries: the module refuses an empty index";
    case Refusal::kEntryDataPastEnd: return "the file ends inside the entry data";
    case Refusal::kIndexBeyondTable:
      return entry() + " names " + string + ", which holds " + std::to_string(counts.Strings(f.table));
    case Refusal::kChecksum: return "checksum mismatch";
    case Refusal::kShortSearchString:
      return entry() + ": its " + (f.table == kFirstTable ? "first" : "second") + " string is " +
             std::to_string(f.length) + " bytes long; the module takes " + std::to_string(kMinMatchLength) +
             " or more";
    case Refusal::kNoMemory: return "out of memory";
  }
  return "refused";
}

// The file's bytes in memory, as the reading takes them.
struct MemorySource {
  const std::vector<uint8_t>& file;
  size_t at = 0;
  bool Read(uint8_t* out, uint32_t length) {
    if (length > file.size() - at) return false;
    std::memcpy(out, file.data() + at, length);
    at += length;
    return true;
  }
  int64_t Length() { return static_cast<int64_t>(file.size()); }
  void Close() {}
};

// Keeps what the reading finds; with a text, it also writes each entry's
// source line as the entry is read, and checks that the file is in the
// writer's layout (each string once, in order of first use, every one used,
// names ending in their zero), which is what makes the text build back into
// the same bytes.
struct TextSink {
  const uint8_t* header = nullptr;
  std::string* text = nullptr;
  std::vector<uint8_t> strings, entries;
  std::vector<uint32_t> locators[kTableCount];
  uint32_t nextNew[kTableCount] = {};
  bool inOrder = true;

  uint8_t* StringData(uint32_t size) {
    strings.resize(size);
    return strings.data();
  }
  uint32_t* Locators(uint32_t table, uint32_t count) {
    locators[table].resize(count);
    return locators[table].data();
  }
  uint8_t* EntryData(uint32_t size) {
    entries.resize(size);
    return entries.data();
  }
  bool Entries(const Counts& counts) {
    if (!text) return true;
    const uint32_t reserved[2] = {counts.words[kWordReserved1], counts.words[kWordReserved2]};
    AppendHead(text, Bytes(reinterpret_cast<const char*>(header) + kVendorOffset, kVendorFieldSize), reserved);
    return true;
  }
  std::string_view String(uint32_t at, bool name = false) const {
    // A name is written without the zero that ends it.
    return std::string_view(reinterpret_cast<const char*>(strings.data()) + at + 1,
                            strings[at] - (name && strings[at] ? 1u : 0u));
  }
  void Entry(const EntryFields& e) {
    const uint32_t tables = e.list == EntryList::kExclusion ? 2 : kTableCount;
    for (uint32_t t = 0; t < tables; ++t) {
      if (e.index[t] == nextNew[t]) ++nextNew[t];
      else if (e.index[t] > nextNew[t]) inOrder = false;
    }
    if (!text) return;
    const bool reporting = e.list != EntryList::kExclusion;
    AppendEntry(text, e.list, String(e.at[kFirstTable]), String(e.at[kSecondTable]), e.verdict,
                reporting ? String(e.at[kNameTable], true) : std::string_view(), e.extra);
  }

  // True when writing the text gives back the very bytes read.
  bool InWritersLayout(const Counts& counts) const {
    uint64_t walked = 0;
    for (uint32_t t = 0; t < kTableCount; ++t) {
      uint64_t size = 0;
      for (uint32_t at : locators[t]) size += 1u + strings[at];
      if (size != counts.TableSize(t) || nextNew[t] != counts.Strings(t)) return false;
      walked += size;
      // Each string once: sorted, equal neighbours would show.
      std::vector<std::string_view> sorted;
      for (uint32_t at : locators[t]) sorted.push_back(String(at));
      std::sort(sorted.begin(), sorted.end());
      if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) return false;
    }
    for (uint32_t at : locators[kNameTable])
      if (strings[at + strings[at]] != 0) return false;  // the name's last byte is its zero
    return inOrder && walked == strings.size();
  }
};

Fault Read(const std::vector<uint8_t>& file, TextSink* sink, Counts* counts, size_t* end) {
  MemorySource source{file};
  uint8_t header[kHeaderSize];
  sink->header = header;
  Fault fault = ReadIndex(source, *sink, header, counts);
  *end = source.at;
  return fault;
}

}  // namespace

std::string CheckIndex(const std::vector<uint8_t>& file, size_t* entries) {
  TextSink sink;
  Counts counts;
  size_t end = 0;
  const Fault fault = Read(file, &sink, &counts, &end);
  if (entries) *entries = fault.why == Refusal::kNone ? static_cast<size_t>(counts.Entries()) : 0;
  return RefusalText(fault, counts);
}

bool DumpIndex(const std::vector<uint8_t>& file, std::string* text, std::string* error) {
  TextSink sink;
  sink.text = text;
  text->clear();
  Counts counts;
  size_t end = 0;
  const Fault fault = Read(file, &sink, &counts, &end);
  if (fault.why != Refusal::kNone) {
    *error = RefusalText(fault, counts);
    return false;
  }
  // Only a file that the writer would lay out the same way is given back as
  // source: anything else would not survive the way back.
  if (!sink.InWritersLayout(counts)) {
    *error = "not in the writer's layout (table sizes, duplicate, unused or reordered strings, or a "
             "name with bytes after its zero): the module loads it, but its source would not build "
             "back into these bytes";
    return false;
  }
  AppendTrailer(text, std::string_view(reinterpret_cast<const char*>(file.data()) + end, file.size() - end));
  return true;
}

bool ReadIndex(const std::vector<uint8_t>& file, Source* out, std::string* error) {
  std::string text;
  return DumpIndex(file, &text, error) && ParseSource(text, out, error);
}

}  // namespace pubdir
