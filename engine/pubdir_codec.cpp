#include "engine/pubdir_codec.h"

#include <cstdio>
#include <cstdlib>
#include <map>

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

std::string Quote(const Bytes& bytes) {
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

std::string FormatSource(const Source& s) {
  std::string out;
  Bytes vendor = VendorField(s.vendor);
  if (vendor != DefaultVendorField()) {
    while (!vendor.empty() && vendor.back() == '\0') vendor.pop_back();
    out += "vendor " + Quote(vendor) + "\n";
  }
  if (s.reserved[0] || s.reserved[1])
    out += "reserved " + std::to_string(s.reserved[0]) + " " + std::to_string(s.reserved[1]) + "\n";
  auto entry = [&](const char* keyword, const SourceEntry& e, bool reporting) {
    out += std::string(keyword) + " " + Quote(e.first) + " " + Quote(e.second);
    if (reporting) out += " verdict " + std::to_string(e.verdict) + " name " + Quote(e.name);
    if (e.extra) out += " extra " + std::to_string(e.extra);
    out += "\n";
  };
  for (const SourceEntry& e : s.publishers) entry("publisher", e, true);
  for (const SourceEntry& e : s.certificates) entry("certificate", e, true);
  for (const SourceEntry& e : s.exclusions) entry("exclusion", e, false);
  if (!s.trailer.empty()) out += "trailer " + Quote(s.trailer) + "\n";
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
  if (file->size() < kHeaderSize + kCountBlockSize) return;
  // The words are stored encoded: decode them to find where the entry data ends.
  auto word = [&](uint32_t w) {
    uint8_t b[4];
    for (uint32_t i = 0; i < 4; ++i) b[i] = DecodeByte((*file)[kHeaderSize + 4 * w + i]);
    return LoadU32(b);
  };
  uint64_t end = uint64_t{kStringDataOffset} + word(kWordTable1Size) + word(kWordTable2Size) +
                 word(kWordTable3Size) + uint64_t{kReportingEntrySize} * word(kWordPublisherCount) +
                 uint64_t{kReportingEntrySize} * word(kWordCertificateCount) +
                 uint64_t{kExclusionEntrySize} * word(kWordExclusionCount);
  if (end > file->size()) end = file->size();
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

bool ReadIndex(const std::vector<uint8_t>& file, Source* out, std::string* error) {
  auto fail = [&](const std::string& message) {
    *error = message;
    return false;
  };
  ByteView view(file.data(), static_cast<uint32_t>(file.size()));
  if (file.size() > 0x7FFFFFFFu) return fail("file too large");
  if (!view.Has(0, kStringDataOffset)) return fail("shorter than header and count block");
  if (!view.Equals(kMagicOffset, kMagic, sizeof kMagic)) return fail("no \"DSIX\" magic");
  if (view.U8(kVersionOffset) != kVersionMajor || view.U8(kVersionOffset + 1) != kVersionMinor)
    return fail("version bytes are not 1 and 1");

  // Decode everything behind the header into plain bytes.
  std::vector<uint8_t> plain(file.begin() + kHeaderSize, file.end());
  for (uint8_t& b : plain) b = DecodeByte(b);
  ByteView body(plain.data(), static_cast<uint32_t>(plain.size()));
  uint32_t words[kCountWords];
  for (uint32_t w = 0; w < kCountWords; ++w) words[w] = body.U32(4 * w);

  const uint64_t t = uint64_t{words[kWordTable1Size]} + words[kWordTable2Size] + words[kWordTable3Size];
  const uint64_t entrySize = uint64_t{kReportingEntrySize} * words[kWordPublisherCount] +
                             uint64_t{kReportingEntrySize} * words[kWordCertificateCount] +
                             uint64_t{kExclusionEntrySize} * words[kWordExclusionCount];
  const uint64_t end = uint64_t{kCountBlockSize} + t + entrySize;  // within body
  if (end > plain.size()) return fail("the file ends inside the string or entry data");

  uint32_t sum = 0;
  for (uint64_t i = kHeaderSize; i < kHeaderSize + end; ++i) sum += file[static_cast<size_t>(i)];
  if (sum != view.U32(kChecksumOffset)) return fail("checksum mismatch");

  // The string walk, one offset through the three tables.
  std::vector<Bytes> tables[3];
  uint32_t offset = kCountBlockSize;
  const uint32_t stringsEnd = static_cast<uint32_t>(kCountBlockSize + t);
  const uint32_t counts[3] = {words[kWordTable1Strings], words[kWordTable2Strings],
                              words[kWordTable3Strings]};
  for (int k = 0; k < 3; ++k) {
    for (uint32_t i = 0; i < counts[k]; ++i) {
      uint8_t length;
      if (offset >= stringsEnd || !body.GetU8(offset, &length) || length > stringsEnd - offset - 1)
        return fail("a string runs past the string data");
      tables[k].push_back(Bytes(reinterpret_cast<const char*>(plain.data()) + offset + 1, length));
      offset += 1u + length;
    }
  }
  for (const Bytes& name : tables[2])
    if (name.empty() || name.back() != '\0') return fail("a name does not end with its zero byte");

  Source s;
  s.vendor = Bytes(reinterpret_cast<const char*>(file.data()) + kVendorOffset, kVendorFieldSize);
  while (!s.vendor.empty() && s.vendor.back() == '\0') s.vendor.pop_back();
  s.reserved[0] = words[kWordReserved1];
  s.reserved[1] = words[kWordReserved2];
  uint32_t at = stringsEnd;
  auto pick = [&](int k, uint32_t index, Bytes* outString) {
    if (index >= tables[k].size()) return false;
    *outString = tables[k][index];
    return true;
  };
  auto reporting = [&](std::vector<SourceEntry>* list, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i, at += kReportingEntrySize) {
      SourceEntry e;
      if (!pick(0, body.U32(at), &e.first) || !pick(1, body.U32(at + 4), &e.second) ||
          !pick(2, body.U32(at + 12), &e.name))
        return false;
      e.name.pop_back();
      e.verdict = body.U32(at + 8);
      e.extra = body.U32(at + 16);
      list->push_back(e);
    }
    return true;
  };
  if (!reporting(&s.publishers, words[kWordPublisherCount]) ||
      !reporting(&s.certificates, words[kWordCertificateCount]))
    return fail("an entry names a string beyond its table");
  for (uint32_t i = 0; i < words[kWordExclusionCount]; ++i, at += kExclusionEntrySize) {
    SourceEntry e;
    if (!pick(0, body.U32(at), &e.first) || !pick(1, body.U32(at + 4), &e.second))
      return fail("an entry names a string beyond its table");
    e.extra = body.U32(at + 8);
    s.exclusions.push_back(e);
  }
  s.trailer = Bytes(reinterpret_cast<const char*>(file.data()) + kHeaderSize + end,
                    file.size() - kHeaderSize - static_cast<size_t>(end));

  // Only a file that the writer would lay out the same way is given back as
  // source: anything else would not survive the way back.
  std::vector<uint8_t> again;
  std::string why;
  if (!BuildIndex(s, &again, &why) || again != file)
    return fail("not in the writer's layout (table sizes, duplicate, unused or reordered strings)");
  *out = std::move(s);
  return true;
}

}  // namespace pubdir
