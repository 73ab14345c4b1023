/*
 * Turns a description of a PE image into file bytes, computing the fields a test left unset and
 * writing explicit values as given, even when they contradict each other. Build walks the sections
 * in order with one cursor for RVAs and one for file offsets, and lays attached resources, imports
 * and CLR data into a copy of each section's bytes. Headers, overlay, certificate, pokes, final
 * size and checksum follow in that order, so a later step overwrites an earlier one. The positions
 * chosen are stored back in the out fields and in layout, for tests to read after Build. Small
 * file helpers at the end put the bytes on disk and open them through the platform's file wrapper.
 */
#include "tests/support/pe_builder.h"

#include "platform/zazavoz/zazavoz.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vxtest {
namespace {

// No fixture is meant to be larger than this; a layout that would be is a
// mistake in the test (e.g. an explicit PointerToRawData of 0xFFFFFF00 with
// raw data to write).
constexpr uint64_t kMaxImage = 256u << 20;
// Raw sizes up to this are padded out in the file; larger ones are only
// written in the header.
constexpr uint32_t kMaxPadding = 16u << 20;

// Divides rather than masks, so an alignment need not be a power of two: 0x201 aligned to 0x200
// gives 0x400. An alignment of 0 returns the value unchanged, which lets a test set a zero
// alignment field without a division by zero.
uint64_t AlignUp(uint64_t value, uint64_t alignment) {
  if (alignment == 0) return value;
  return (value + alignment - 1) / alignment * alignment;
}

// Saturates instead of wrapping, so a position past 4 GiB becomes 0xFFFFFFFF and not a small,
// plausible one.
uint32_t Clamp32(uint64_t value) {
  return value > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(value);
}

// Only grows the buffer, with zeros. The Put functions call it first, so writing past the end
// extends the file; the limit is tested before memory is allocated.
void EnsureSize(Bytes& file, uint64_t size) {
  if (size > kMaxImage) throw std::length_error("PeBuilder: fixture larger than 256 MiB");
  if (file.size() < size) file.resize(static_cast<size_t>(size), 0);
}

void Put16(Bytes& b, uint64_t offset, uint16_t v) {
  EnsureSize(b, offset + 2);
  b[offset] = static_cast<uint8_t>(v);
  b[offset + 1] = static_cast<uint8_t>(v >> 8);
}
// Little-endian whatever the host: 0x11223344 is stored as 44 33 22 11.
void Put32(Bytes& b, uint64_t offset, uint32_t v) {
  EnsureSize(b, offset + 4);
  for (int i = 0; i < 4; ++i) b[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}
void Put64(Bytes& b, uint64_t offset, uint64_t v) {
  Put32(b, offset, static_cast<uint32_t>(v));
  Put32(b, offset + 4, static_cast<uint32_t>(v >> 32));
}
void PutBytes(Bytes& b, uint64_t offset, const uint8_t* data, size_t n) {
  EnsureSize(b, offset + n);
  // An empty vector may give a null data pointer, which memcpy must not receive even for zero
  // bytes.
  if (n) std::memcpy(b.data() + offset, data, n);
}

// ---- resources ----

struct ResourceLayout {
  std::vector<const ResourceDirectory*> directories;  // breadth first
  std::vector<const ResourceEntry*> named;            // entries with a name
  std::vector<const ResourceData*> data;              // in walk order
};

// The directory list doubles as the work queue: its size is read again on each pass, so
// directories appended here are visited later. linkTo is not followed, so a link back to an
// ancestor cannot make the walk endless. The result points into the tree, which must not change
// while the layout is in use.
void CollectResources(const ResourceDirectory& root, ResourceLayout& out) {
  out.directories.push_back(&root);
  for (size_t i = 0; i < out.directories.size(); ++i) {
    for (const ResourceEntry& e : out.directories[i]->entries) {
      if (e.name) out.named.push_back(&e);
      if (e.directory) out.directories.push_back(e.directory.get());
    }
  }
  // Data in depth-first order reads like real files; order does not matter
  // to any reader, so breadth-first it is.
  for (const ResourceDirectory* d : out.directories)
    for (const ResourceEntry& e : d->entries)
      if (e.data) out.data.push_back(e.data.get());
}

// Works in two passes: the first gives each directory, name, data entry and payload its offset,
// the second writes them. Offsets inside the tree count from its start, while data entries hold
// RVAs, which is why baseRva must be final before this call.
Bytes SerializeResources(ResourceTree& tree, uint32_t baseRva, uint32_t baseFile) {
  ResourceLayout lay;
  CollectResources(tree.root, lay);
  uint32_t cursor = 0;
  for (const ResourceDirectory* d : lay.directories) {
    // Stored for the whole tree before anything is written, because a linkTo entry may refer to a
    // directory that comes later or to one above it.
    const_cast<ResourceDirectory*>(d)->outOffset = cursor;
    // A 16-byte header plus 8 bytes per entry, so a directory with three entries takes 40 bytes.
    cursor += 16 + 8 * static_cast<uint32_t>(d->entries.size());
  }
  std::vector<uint32_t> nameOffset(lay.named.size());
  for (size_t i = 0; i < lay.named.size(); ++i) {
    nameOffset[i] = cursor;
    // A 16-bit length and then UTF-16 units with no terminator: a two-character name takes 6
    // bytes.
    cursor += 2 + 2 * static_cast<uint32_t>(lay.named[i]->name->size());
  }
  cursor = static_cast<uint32_t>(AlignUp(cursor, 8));
  std::vector<uint32_t> entryOffset(lay.data.size());
  for (size_t i = 0; i < lay.data.size(); ++i) {
    entryOffset[i] = cursor;
    cursor += 16;
  }
  std::vector<uint32_t> bytesOffset(lay.data.size());
  for (size_t i = 0; i < lay.data.size(); ++i) {
    cursor = static_cast<uint32_t>(AlignUp(cursor, 8));
    bytesOffset[i] = cursor;
    cursor += static_cast<uint32_t>(lay.data[i]->bytes.size());
  }

  Bytes out(cursor, 0);
  // Finds an item by address, not by content, so two entries with equal names keep separate
  // offsets. The walk has collected each item looked up here, so the search succeeds.
  auto indexOf = [](const auto& list, const auto* item) {
    return static_cast<size_t>(std::find(list.begin(), list.end(), item) - list.begin());
  };
  for (const ResourceDirectory* d : lay.directories) {
    uint32_t at = d->outOffset;
    uint16_t named = 0;
    for (const ResourceEntry& e : d->entries) named += e.name ? 1 : 0;
    Put32(out, at, d->characteristics);
    Put32(out, at + 4, d->timeDateStamp);
    Put16(out, at + 8, d->majorVersion);
    Put16(out, at + 10, d->minorVersion);
    // The override changes only the stored count; the entries written below stay the same.
    Put16(out, at + 12, d->numberOfNamedEntries.value_or(named));
    Put16(out, at + 14, d->numberOfIdEntries.value_or(
                            static_cast<uint16_t>(d->entries.size() - named)));
    at += 16;
    for (const ResourceEntry& e : d->entries) {
      uint32_t name = e.id;
      // The top bit marks the field as the offset of a name string instead of a numeric id. A
      // rawName replaces either form.
      if (e.name) name = 0x80000000u | nameOffset[indexOf(lay.named, &e)];
      if (e.rawName) name = *e.rawName;
      uint32_t target = 0;
      // A link wins over an owned directory, and that over data. The top bit tells a reader that
      // the target is another directory; clearTopBit leaves it out, so the same offset reads as a
      // data entry. rawOffsetToData overrides all of these.
      if (e.linkTo) {
        target = 0x80000000u | e.linkTo->outOffset;
      } else if (e.directory) {
        target = e.directory->outOffset | (e.clearTopBit ? 0 : 0x80000000u);
      } else if (e.data) {
        target = entryOffset[indexOf(lay.data, e.data.get())];
      }
      if (e.rawOffsetToData) target = *e.rawOffsetToData;
      Put32(out, at, name);
      Put32(out, at + 4, target);
      at += 8;
    }
  }
  for (size_t i = 0; i < lay.named.size(); ++i) {
    const std::u16string& s = *lay.named[i]->name;
    Put16(out, nameOffset[i], static_cast<uint16_t>(s.size()));
    for (size_t k = 0; k < s.size(); ++k) Put16(out, nameOffset[i] + 2 + 2 * k, s[k]);
  }
  for (size_t i = 0; i < lay.data.size(); ++i) {
    // The walk kept const pointers, but the tree came in as non-const, so its positions may be
    // written back.
    ResourceData& d = *const_cast<ResourceData*>(lay.data[i]);
    d.outEntryOffset = baseFile + entryOffset[i];
    d.outRva = baseRva + bytesOffset[i];
    d.outFileOffset = baseFile + bytesOffset[i];
    // Unlike the directory offsets, this is an RVA: with the tree at 0x2000 and the payload at
    // offset 0x58 it is 0x2058. Overriding it, or the size, leaves the payload where it is.
    Put32(out, entryOffset[i], d.offsetToData.value_or(d.outRva));
    Put32(out, entryOffset[i] + 4, d.size.value_or(static_cast<uint32_t>(d.bytes.size())));
    Put32(out, entryOffset[i] + 8, d.codePage);
    Put32(out, entryOffset[i] + 12, d.reserved);
    PutBytes(out, bytesOffset[i], d.bytes.data(), d.bytes.size());
  }
  return out;
}

// ---- imports ----

Bytes SerializeImports(ImportTable& t, bool wide, uint32_t baseRva, uint32_t baseFile,
                       DataDirectory* iat) {
  // Order within the blob: descriptors, lookup tables, address tables, hint and name records, DLL
  // names. All offsets are fixed first, since descriptors and thunks refer forward to what follows
  // them.
  const uint32_t thunk = wide ? 8 : 4;
  const uint32_t n = static_cast<uint32_t>(t.dlls.size());
  // Each descriptor is 20 bytes, and the terminator is one more left zero: two DLLs with a
  // terminator take 60 bytes.
  uint32_t cursor = 20 * (n + (t.terminator ? 1 : 0));
  std::vector<uint32_t> lookup(n), address(n);
  for (uint32_t i = 0; i < n; ++i) {
    // The offset stays 0, which stands for no lookup table. No real table can start there, because
    // the descriptors occupy the front of the blob.
    if (!t.dlls[i].originalFirstThunk) continue;
    cursor = static_cast<uint32_t>(AlignUp(cursor, 8));
    lookup[i] = cursor;
    // The extra thunk is the zero that ends the table; it needs no write, as the buffer starts
    // zeroed.
    cursor += thunk * static_cast<uint32_t>(t.dlls[i].functions.size() + 1);
  }
  cursor = static_cast<uint32_t>(AlignUp(cursor, 8));
  // Address tables are laid end to end, apart from the lookup tables, so that a single IAT
  // directory entry can cover them all.
  const uint32_t iatStart = cursor;
  for (uint32_t i = 0; i < n; ++i) {
    address[i] = cursor;
    cursor += thunk * static_cast<uint32_t>(t.dlls[i].functions.size() + 1);
  }
  const uint32_t iatEnd = cursor;
  std::vector<std::vector<uint32_t>> hintName(n);
  for (uint32_t i = 0; i < n; ++i) {
    for (const ImportFunction& f : t.dlls[i].functions) {
      cursor = static_cast<uint32_t>(AlignUp(cursor, 2));
      // Recorded for ordinal and raw thunks too, although they take no space, so that
      // hintName[i][k] stays in step with functions[k].
      hintName[i].push_back(cursor);
      // A 16-bit hint, the name and a zero byte: an 11-letter name takes 14 bytes.
      if (!f.ordinal && !f.rawThunk) cursor += 2 + static_cast<uint32_t>(f.name.size()) + 1;
    }
  }
  std::vector<uint32_t> names(n);
  for (uint32_t i = 0; i < n; ++i) {
    names[i] = cursor;
    cursor += static_cast<uint32_t>(t.dlls[i].name.size()) + 1;
  }

  Bytes out(cursor, 0);
  for (uint32_t i = 0; i < n; ++i) {
    ImportDll& d = t.dlls[i];
    for (size_t k = 0; k < d.functions.size(); ++k) {
      const ImportFunction& f = d.functions[k];
      uint64_t value;
      if (f.rawThunk) {
        value = *f.rawThunk;
      } else if (f.ordinal) {
        // The top bit of the thunk, whose position depends on its width, marks an import by
        // ordinal: ordinal 5 becomes 0x80000005 in a 32-bit table.
        value = (wide ? 0x8000000000000000ull : 0x80000000ull) | *f.ordinal;
      } else {
        value = baseRva + hintName[i][k];
        Put16(out, hintName[i][k], f.hint);
        PutBytes(out, hintName[i][k] + 2, reinterpret_cast<const uint8_t*>(f.name.data()),
                 f.name.size());
      }
      // Both tables get the same value, as in a file that has not been bound. Offset 0 must be
      // skipped, or the thunks would overwrite the descriptors.
      for (uint32_t table : {lookup[i], address[i]}) {
        if (table == 0) continue;
        if (wide) Put64(out, table + thunk * k, value);
        else Put32(out, table + thunk * k, static_cast<uint32_t>(value));
      }
    }
    PutBytes(out, names[i], reinterpret_cast<const uint8_t*>(d.name.data()), d.name.size());
    // The out fields record where things really lie, even when the raw overrides make the
    // descriptor below say something else.
    d.outDescriptorOffset = baseFile + 20 * i;
    d.outNameRva = baseRva + names[i];
    d.outLookupRva = lookup[i] ? baseRva + lookup[i] : 0;
    d.outAddressRva = baseRva + address[i];
    Put32(out, 20 * i, d.rawOriginalFirstThunk.value_or(d.outLookupRva));
    Put32(out, 20 * i + 4, d.timeDateStamp);
    Put32(out, 20 * i + 8, d.forwarderChain);
    Put32(out, 20 * i + 12, d.rawName.value_or(d.outNameRva));
    Put32(out, 20 * i + 16, d.rawFirstThunk.value_or(d.outAddressRva));
  }
  t.outRva = baseRva;
  t.outFileOffset = baseFile;
  t.outSize = 20 * (n + (t.terminator ? 1 : 0));
  // With no DLLs the caller's entry stays as it was passed in.
  if (iat && n) *iat = {baseRva + iatStart, iatEnd - iatStart};
  return out;
}

// ---- CLR ----

Bytes SerializeClr(ClrDef& c, uint32_t baseRva, uint32_t baseFile) {
  // A 72-byte CLR header with the metadata root right behind it. The buffer starts at header size
  // and the Put calls extend it; header bytes from 24 on remain zero.
  Bytes out(72, 0);
  const MetadataRootDef& r = c.root;
  uint32_t rootSize = 0;
  if (c.writeRoot) {
    Put32(out, 72, r.signature);
    Put16(out, 76, r.majorVersion);
    Put16(out, 78, r.minorVersion);
    Put32(out, 80, r.reserved);
    Put32(out, 84, r.versionLength.value_or(static_cast<uint32_t>(r.version.size())));
    PutBytes(out, 88, r.version.data(), r.version.size());
    // The stream fields follow the real version bytes, whatever versionLength claims: a 12-byte
    // version puts flags at 100 and the stream count at 102.
    const uint32_t at = 88 + static_cast<uint32_t>(r.version.size());
    Put16(out, at, r.flags);
    Put16(out, at + 2, r.streams);
    PutBytes(out, at + 4, r.trailing.data(), r.trailing.size());
    // Covers the trailing bytes as well, and becomes the metadata size unless the test sets one.
    rootSize = static_cast<uint32_t>(out.size()) - 72;
  }
  c.outHeaderRva = baseRva;
  c.outHeaderFileOffset = baseFile;
  c.outRootRva = c.writeRoot ? baseRva + 72 : 0;
  c.outRootFileOffset = c.writeRoot ? baseFile + 72 : 0;
  Put32(out, 0, c.cb);
  Put16(out, 4, c.majorRuntimeVersion);
  Put16(out, 6, c.minorRuntimeVersion);
  Put32(out, 8, c.metadataRva.value_or(c.outRootRva));
  Put32(out, 12, c.metadataSize.value_or(rootSize));
  Put32(out, 16, c.flags);
  Put32(out, 20, c.entryPointToken);
  return out;
}

}  // namespace

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Text past eight bytes is dropped and shorter text is zero padded, so an eight-character name has
// no terminator.
std::array<uint8_t, 8> SectionName(std::string_view text) {
  std::array<uint8_t, 8> name{};
  for (size_t i = 0; i < text.size() && i < 8; ++i) name[i] = static_cast<uint8_t>(text[i]);
  return name;
}

// Reuses a directory that already has this id; an entry with the same id that holds data does not
// match. Directories live on the heap, so the returned reference survives further entries being
// added.
ResourceDirectory& ResourceDirectory::Subdirectory(uint32_t id) {
  for (ResourceEntry& e : entries)
    if (!e.name && e.id == id && e.directory) return *e.directory;
  ResourceEntry& e = entries.emplace_back();
  e.id = id;
  e.directory = std::make_unique<ResourceDirectory>();
  return *e.directory;
}

// Stops at the first entry without a name and inserts there, which keeps named entries ahead of
// numbered ones, the order the two counts in the directory header rely on. Names stay in insertion
// order and are not sorted.
ResourceDirectory& ResourceDirectory::NamedSubdirectory(const std::u16string& name) {
  auto it = entries.begin();
  for (; it != entries.end() && it->name; ++it)
    if (*it->name == name && it->directory) return *it->directory;
  ResourceEntry& e = *entries.emplace(it);
  e.name = name;
  e.directory = std::make_unique<ResourceDirectory>();
  return *e.directory;
}

// Does not look for an existing id, so adding the same one twice produces two entries.
ResourceData& ResourceDirectory::AddData(uint32_t id, Bytes bytes) {
  ResourceEntry& e = entries.emplace_back();
  e.id = id;
  e.data = std::make_unique<ResourceData>();
  e.data->bytes = std::move(bytes);
  return *e.data;
}

// Builds the usual three levels of type, name and language. Calls that share a type and nameId
// share those directories and differ only in the last entry.
ResourceData& ResourceTree::Add(uint32_t type, uint32_t nameId, uint32_t language, Bytes bytes) {
  return root.Subdirectory(type).Subdirectory(nameId).AddData(language, std::move(bytes));
}

ImportDll& ImportDll::ByName(std::string function, uint16_t hint) {
  ImportFunction& f = functions.emplace_back();
  f.name = std::move(function);
  f.hint = hint;
  return *this;
}

ImportDll& ImportDll::ByOrdinal(uint16_t ordinal) {
  functions.emplace_back().ordinal = ordinal;
  return *this;
}

ImportDll& ImportTable::Add(std::string dll) {
  ImportDll& d = dlls.emplace_back();
  d.name = std::move(dll);
  return d;
}

PeBuilder::PeBuilder() {
  dos[0] = 'M';
  dos[1] = 'Z';
  StoreU16Le(0x02, 0x90);  // bytes on last page
  StoreU16Le(0x04, 3);     // pages
  StoreU16Le(0x08, 4);     // header paragraphs
  StoreU16Le(0x0C, 0xFFFF);
  StoreU16Le(0x10, 0xB8);
  StoreU16Le(0x18, 0x40);
  // A ".text" section with "xor eax, eax; ret" at the entry point.
  AddSection(".text", Bytes{0x33, 0xC0, 0xC3}, kScnText);
}

// Touches only the 64-byte DOS header array. A value stored at offset 60 or above does not reach
// the file, because Build puts e_lfanew there.
void PeBuilder::StoreU16Le(uint32_t offset, uint16_t value) {
  dos[offset] = static_cast<uint8_t>(value);
  dos[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Starts from the default image and keeps its .text section, whose three bytes mean the same in
// 64-bit code. The matching image base is picked in Build from pe32plus.
PeBuilder PeBuilder::Pe32Plus() {
  PeBuilder b;
  b.opt.pe32plus = true;
  b.file.machine = 0x8664;
  b.file.characteristics = 0x0022;  // executable image, large address aware
  return b;
}

SectionDef& PeBuilder::AddSection(std::string_view name, Bytes data, uint32_t characteristics) {
  SectionDef& s = sections.emplace_back();
  s.name = SectionName(name);
  s.data = std::move(data);
  s.characteristics = characteristics;
  return s;
}

SectionDef& PeBuilder::Place(std::string_view name, uint32_t virtualAddress, uint32_t virtualSize,
                             uint32_t pointerToRawData, uint32_t sizeOfRawData,
                             uint32_t characteristics) {
  // Describes a section through its header alone: with inFile false no bytes reach the file, so
  // its ranges may overlap others or lie beyond the end. Its address range still moves the cursor
  // for sections added later.
  SectionDef& s = AddSection(name, {}, characteristics);
  s.virtualAddress = virtualAddress;
  s.virtualSize = virtualSize;
  s.pointerToRawData = pointerToRawData;
  s.sizeOfRawData = sizeOfRawData;
  s.inFile = false;
  return s;
}

void PeBuilder::SetDirectory(uint32_t index, uint32_t rva, uint32_t size) {
  // The flag lets a test ask for a zero entry and keep it, as Build would otherwise take zero for
  // unset. An index of 16 or more throws.
  directorySet_.at(index) = true;
  opt.directories.at(index) = {rva, size};
}

// Only notes where the tree belongs; the caller fills it through the returned reference and Build
// serializes it. Without an offset it goes after the section's bytes and earlier attachments,
// rounded up to 8. If two attachments of one kind exist, the directory entry describes the last
// one laid out.
ResourceTree& PeBuilder::AddResources(size_t sectionIndex, std::optional<uint32_t> offset) {
  Attachment& a = attachments_.emplace_back();
  a.kind = Attachment::kResources;
  a.section = sectionIndex;
  a.offset = offset;
  a.resources = std::make_unique<ResourceTree>();
  return *a.resources;
}

ImportTable& PeBuilder::AddImports(size_t sectionIndex, std::optional<uint32_t> offset) {
  Attachment& a = attachments_.emplace_back();
  a.kind = Attachment::kImports;
  a.section = sectionIndex;
  a.offset = offset;
  a.imports = std::make_unique<ImportTable>();
  return *a.imports;
}

ClrDef& PeBuilder::AddClr(size_t sectionIndex, std::optional<uint32_t> offset) {
  Attachment& a = attachments_.emplace_back();
  a.kind = Attachment::kClr;
  a.section = sectionIndex;
  a.offset = offset;
  a.clr = std::make_unique<ClrDef>();
  return *a.clr;
}

ResourceTree& PeBuilder::AddResourceSection(std::string_view name) {
  AddSection(name, {}, kScnRdata);
  // The new section is empty, so offset 0 puts the tree at its start and the section's size
  // follows from the tree.
  return AddResources(sections.size() - 1, 0);
}

ImportTable& PeBuilder::AddImportSection(std::string_view name) {
  AddSection(name, {}, kScnData);
  return AddImports(sections.size() - 1, 0);
}

// Kept in call order and applied near the end of Build, so where two overlap the later wins, and
// one past the end extends the file.
void PeBuilder::Poke(uint32_t offset, const Bytes& bytes) { pokes_.emplace_back(offset, bytes); }
void PeBuilder::PokeU8(uint32_t offset, uint8_t value) { Poke(offset, Bytes{value}); }
void PeBuilder::PokeU16(uint32_t offset, uint16_t value) {
  Poke(offset, Bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}
void PeBuilder::PokeU32(uint32_t offset, uint32_t value) {
  Bytes b(4);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  Poke(offset, b);
}
void PeBuilder::PokeU64(uint32_t offset, uint64_t value) {
  Bytes b(8);
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(value >> (8 * i));
  Poke(offset, b);
}

// Can be called repeatedly: results go into layout and the out fields, while the test's own
// settings are read and left alone.
Bytes PeBuilder::Build() {
  const bool plus = opt.pe32plus;
  const uint64_t peOff = e_lfanew;
  // Skips the 4-byte signature and the 20-byte file header.
  const uint64_t optOff = peOff + 24;
  const uint32_t optBase = plus ? 112 : 96;
  // NumberOfRvaAndSizes is stored as given, but at most 16 entries are written unless
  // directoriesWritten says otherwise, so a huge declared count does not inflate the file.
  const uint32_t dirsWritten =
      opt.directoriesWritten.value_or(std::min<uint32_t>(opt.numberOfRvaAndSizes, 16));
  const uint64_t optBytes = optBase + 8ull * dirsWritten;
  // With e_lfanew at 0x80 and 16 directories, a PE32 optional header starts at 0x98, is 224 bytes
  // long, and puts the table at 0x178.
  const uint64_t tableOff = sectionTableOffset ? *sectionTableOffset : optOff + optBytes;
  const uint32_t headersWritten =
      sectionHeadersWritten.value_or(static_cast<uint32_t>(sections.size()));
  // A table moved to an earlier offset must not pull the end of the headers inside the optional
  // header.
  const uint64_t headersEnd = std::max(tableOff + 40ull * headersWritten, optOff + optBytes);
  if (headersEnd > kMaxImage)
    throw std::length_error("PeBuilder: headers beyond 256 MiB; poke e_lfanew instead");

  // Clears results of an earlier Build, such as a certificate offset that no longer applies.
  layout = Layout{};
  layout.peHeaderOffset = e_lfanew;
  layout.fileHeaderOffset = static_cast<uint32_t>(peOff + 4);
  layout.optionalHeaderOffset = static_cast<uint32_t>(optOff);
  layout.directoriesOffset = static_cast<uint32_t>(optOff + optBase);
  layout.sectionTableOffset = static_cast<uint32_t>(tableOff);
  layout.headersEnd = static_cast<uint32_t>(headersEnd);
  layout.checkSumOffset = static_cast<uint32_t>(optOff + 64);

  const uint32_t fa = opt.fileAlignment;
  const uint32_t sa = opt.sectionAlignment;
  const uint32_t headersSize = opt.sizeOfHeaders.value_or(Clamp32(AlignUp(headersEnd, fa)));
  // Raw data starts after the headers as really written, while RVAs start after the declared
  // SizeOfHeaders, which a test may have changed. Treating a declared 0 as 1 keeps the first
  // section off RVA 0.
  uint64_t rawCursor = AlignUp(headersEnd, fa);
  uint64_t vaCursor = AlignUp(std::max<uint64_t>(headersSize, 1), sa);

  Bytes out;
  EnsureSize(out, headersEnd);
  // Defaults go into this copy; stored in opt they would look like the test's own choice on the
  // next Build.
  std::array<DataDirectory, 16> dirs = opt.directories;
  // Fills an entry only if the test neither called SetDirectory nor assigned a nonzero value in
  // opt.
  auto defaultDirectory = [&](uint32_t i, DataDirectory value) {
    if (!directorySet_[i] && opt.directories[i].virtualAddress == 0 && opt.directories[i].size == 0)
      dirs[i] = value;
  };

  uint64_t imageEnd = AlignUp(headersSize, sa);
  uint32_t codeSize = 0, initSize = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    SectionDef& s = sections[i];
    const uint32_t va = s.virtualAddress.value_or(Clamp32(vaCursor));
    const uint32_t ptr = s.pointerToRawData.value_or(Clamp32(rawCursor));
    // The section's own bytes stay as the test gave them; structures are laid
    // into a copy, so Build() can run again.
    Bytes data = s.data;
    // Address and file offset are settled before the contents, because the blobs embed both.
    for (Attachment& a : attachments_) {
      if (a.section != i) continue;
      const uint32_t at = a.offset.value_or(static_cast<uint32_t>(AlignUp(data.size(), 8)));
      Bytes blob;
      switch (a.kind) {
        case Attachment::kResources:
          blob = SerializeResources(*a.resources, va + at, ptr + at);
          defaultDirectory(kDirResource, {va + at, static_cast<uint32_t>(blob.size())});
          break;
        case Attachment::kImports: {
          DataDirectory iat{};
          // Thunk width normally follows the header format, but thunks64 can make the two
          // disagree.
          blob = SerializeImports(*a.imports, a.imports->thunks64.value_or(plus), va + at, ptr + at,
                                  &iat);
          defaultDirectory(kDirImport, {va + at, a.imports->outSize});
          if (a.imports->setIatDirectory) defaultDirectory(kDirIat, iat);
          break;
        }
        case Attachment::kClr:
          blob = SerializeClr(*a.clr, va + at, ptr + at);
          // The default size covers the CLR header only, not the metadata behind it.
          defaultDirectory(kDirClr, {va + at, a.clr->directorySize.value_or(72)});
          break;
      }
      // An explicit offset may fall inside existing bytes, which the blob then overwrites; the
      // section grows only when the blob runs past its end.
      if (data.size() < at + blob.size()) data.resize(at + blob.size(), 0);
      std::copy(blob.begin(), blob.end(), data.begin() + at);
    }
    const uint32_t dataSize = static_cast<uint32_t>(data.size());
    const uint32_t rawSize =
        s.sizeOfRawData.value_or(s.inFile ? Clamp32(AlignUp(dataSize, fa)) : 0);
    const uint32_t vsize = s.virtualSize.value_or(dataSize);
    // Bytes that really go into the file: all the data, padded to the raw size when that is
    // modest. Three bytes with raw size 0x200 carry 0x200, but with 0xFFFFFFFF they carry just
    // three. A raw size of 0 carries nothing, even if there is data.
    uint64_t carried = 0;
    if (s.inFile && rawSize != 0)
      carried = std::max<uint64_t>(dataSize, rawSize <= kMaxPadding ? rawSize : 0);
    if (carried) {
      EnsureSize(out, uint64_t{ptr} + carried);
      std::copy(data.begin(), data.end(), out.begin() + ptr);
      // The maximum keeps the cursor from moving back when a section is placed at a low explicit
      // offset.
      rawCursor = std::max(rawCursor, AlignUp(uint64_t{ptr} + carried, fa));
    }
    // The next address clears both the virtual and the raw size, and an empty section still counts
    // as one byte so its successor gets another address. SizeOfImage below looks at the virtual
    // size alone.
    const uint64_t span = std::max<uint64_t>(std::max(vsize, rawSize), 1);
    vaCursor = std::max(vaCursor, AlignUp(uint64_t{va} + span, sa));
    imageEnd = std::max(imageEnd, AlignUp(uint64_t{va} + std::max<uint64_t>(vsize, 1), sa));
    if (s.characteristics & kScnCode) codeSize += rawSize;
    if (s.characteristics & kScnInitData) initSize += rawSize;
    s.outVirtualAddress = va;
    s.outVirtualSize = vsize;
    s.outPointerToRawData = ptr;
    s.outSizeOfRawData = rawSize;
    s.outHeaderOffset = static_cast<uint32_t>(tableOff + 40 * i);
  }
  layout.rawEnd = static_cast<uint32_t>(out.size());

  // Headers go in last, so a section placed over them (PointerToRawData 0)
  // does not hide them.
  std::array<uint8_t, 64> dosBytes = dos;
  // Replaces whatever the dos array holds in its last four bytes.
  for (int i = 0; i < 4; ++i) dosBytes[60 + i] = static_cast<uint8_t>(e_lfanew >> (8 * i));
  PutBytes(out, 0, dosBytes.data(), 64);
  PutBytes(out, 64, dosStub.data(), dosStub.size());
  // Written after the DOS header and stub, so an e_lfanew that points into them lets the PE
  // headers win.
  PutBytes(out, peOff, signature.data(), 4);

  const uint64_t fh = peOff + 4;
  Put16(out, fh, file.machine);
  Put16(out, fh + 2, file.numberOfSections.value_or(static_cast<uint16_t>(sections.size())));
  Put32(out, fh + 4, file.timeDateStamp);
  Put32(out, fh + 8, file.pointerToSymbolTable);
  Put32(out, fh + 12, file.numberOfSymbols);
  // Defaults to the bytes written, 224 for PE32 or 240 for PE32+ with 16 directories. Overriding
  // it does not move the section table; sectionTableOffset does that.
  Put16(out, fh + 16, file.sizeOfOptionalHeader.value_or(static_cast<uint16_t>(optBytes)));
  Put16(out, fh + 18, file.characteristics);

  const uint64_t o = optOff;
  const uint32_t firstVa = sections.empty() ? 0 : sections[0].outVirtualAddress;
  Put16(out, o, opt.magic.value_or(plus ? 0x20B : 0x10B));
  // Plain indexing is enough here, because the buffer was already grown to headersEnd, past the
  // optional header.
  out[o + 2] = opt.majorLinkerVersion;
  out[o + 3] = opt.minorLinkerVersion;
  Put32(out, o + 4, opt.sizeOfCode.value_or(codeSize));
  Put32(out, o + 8, opt.sizeOfInitializedData.value_or(initSize));
  Put32(out, o + 12, opt.sizeOfUninitializedData.value_or(0));
  Put32(out, o + 16, opt.addressOfEntryPoint.value_or(firstVa));
  Put32(out, o + 20, opt.baseOfCode.value_or(firstVa));
  // PE32+ drops BaseOfData and uses its slot for the wider image base, so the fields from 32 to 71
  // sit at the same offsets in both formats.
  if (plus) {
    Put64(out, o + 24, opt.imageBase.value_or(0x140000000ull));
  } else {
    Put32(out, o + 24, opt.baseOfData.value_or(sections.size() > 1 ? sections[1].outVirtualAddress
                                                                   : 0));
    Put32(out, o + 28, static_cast<uint32_t>(opt.imageBase.value_or(0x400000)));
  }
  Put32(out, o + 32, sa);
  Put32(out, o + 36, fa);
  Put16(out, o + 40, opt.majorOperatingSystemVersion);
  Put16(out, o + 42, opt.minorOperatingSystemVersion);
  Put16(out, o + 44, opt.majorImageVersion);
  Put16(out, o + 46, opt.minorImageVersion);
  Put16(out, o + 48, opt.majorSubsystemVersion);
  Put16(out, o + 50, opt.minorSubsystemVersion);
  Put32(out, o + 52, opt.win32VersionValue);
  Put32(out, o + 56, opt.sizeOfImage.value_or(Clamp32(imageEnd)));
  Put32(out, o + 60, headersSize);
  Put32(out, o + 64, opt.checkSum);
  Put16(out, o + 68, opt.subsystem);
  Put16(out, o + 70, opt.dllCharacteristics);
  // The four stack and heap sizes widen to 8 bytes each, which is the 16-byte difference between
  // the two values of optBase.
  if (plus) {
    Put64(out, o + 72, opt.sizeOfStackReserve);
    Put64(out, o + 80, opt.sizeOfStackCommit);
    Put64(out, o + 88, opt.sizeOfHeapReserve);
    Put64(out, o + 96, opt.sizeOfHeapCommit);
    Put32(out, o + 104, opt.loaderFlags);
    Put32(out, o + 108, opt.numberOfRvaAndSizes);
  } else {
    Put32(out, o + 72, static_cast<uint32_t>(opt.sizeOfStackReserve));
    Put32(out, o + 76, static_cast<uint32_t>(opt.sizeOfStackCommit));
    Put32(out, o + 80, static_cast<uint32_t>(opt.sizeOfHeapReserve));
    Put32(out, o + 84, static_cast<uint32_t>(opt.sizeOfHeapCommit));
    Put32(out, o + 88, opt.loaderFlags);
    Put32(out, o + 92, opt.numberOfRvaAndSizes);
  }
  for (uint32_t i = 0; i < dirsWritten; ++i) {
    // Entries past the sixteenth are written as zeros, since only 16 can be described.
    const DataDirectory d = i < 16 ? dirs[i] : DataDirectory{};
    Put32(out, o + optBase + 8ull * i, d.virtualAddress);
    Put32(out, o + optBase + 8ull * i + 4, d.size);
  }
  // If more headers are requested than sections exist, the space was reserved above but nothing is
  // written to it.
  for (uint32_t i = 0; i < headersWritten && i < sections.size(); ++i) {
    const SectionDef& s = sections[i];
    const uint64_t h = tableOff + 40ull * i;
    PutBytes(out, h, s.name.data(), 8);
    Put32(out, h + 8, s.outVirtualSize);
    Put32(out, h + 12, s.outVirtualAddress);
    Put32(out, h + 16, s.outSizeOfRawData);
    Put32(out, h + 20, s.outPointerToRawData);
    Put32(out, h + 24, s.pointerToRelocations);
    Put32(out, h + 28, s.pointerToLinenumbers);
    Put16(out, h + 32, s.numberOfRelocations);
    Put16(out, h + 34, s.numberOfLinenumbers);
    Put32(out, h + 36, s.characteristics);
  }

  layout.overlayOffset = static_cast<uint32_t>(out.size());
  PutBytes(out, out.size(), overlay.data(), overlay.size());
  if (!certificate.empty()) {
    const uint64_t at = AlignUp(out.size(), 8);
    PutBytes(out, at, certificate.data(), certificate.size());
    layout.certificateOffset = static_cast<uint32_t>(at);
    // This entry holds a file offset, not an RVA, and is known only now that the overlay is in
    // place. It is skipped when so few directories are written that its slot would lie past them.
    const DataDirectory& set = opt.directories[kDirSecurity];
    if (dirsWritten > kDirSecurity && !directorySet_[kDirSecurity] && set.virtualAddress == 0 &&
        set.size == 0) {
      Put32(out, o + optBase + 8ull * kDirSecurity, static_cast<uint32_t>(at));
      Put32(out, o + optBase + 8ull * kDirSecurity + 4, static_cast<uint32_t>(certificate.size()));
    }
  }
  for (const auto& [offset, bytes] : pokes_) PutBytes(out, offset, bytes.data(), bytes.size());
  // Cuts the file short or extends it with zeros, after the pokes.
  if (finalSize) {
    if (*finalSize > kMaxImage) throw std::length_error("PeBuilder: finalSize beyond 256 MiB");
    out.resize(*finalSize, 0);
  }
  // Has to come last, because the sum covers every other byte. It is left out if the file was cut
  // before the end of the field.
  if (computeChecksum && uint64_t{layout.checkSumOffset} + 4 <= out.size())
    Put32(out, layout.checkSumOffset, PeChecksum(out, layout.checkSumOffset));
  return out;
}

// Adds the file as little-endian 16-bit words, folding carries back in, then adds its length. The
// bytes 01 02 03, with the checksum field elsewhere, give 0x0201 + 0x0003 + 3 = 0x0207; an odd
// last byte is paired with zero.
uint32_t PeChecksum(const Bytes& file, uint32_t checkSumOffset) {
  uint64_t sum = 0;
  const size_t n = file.size();
  auto byteAt = [&](size_t i) -> uint32_t {
    if (i >= n) return 0;
    // The field itself counts as zero, so a file already stamped gives the same result again.
    if (i >= checkSumOffset && i < uint64_t{checkSumOffset} + 4) return 0;
    return file[i];
  };
  for (size_t i = 0; i < n; i += 2) {
    sum += byteAt(i) | (byteAt(i + 1) << 8);
    // The carry returns to the low end: 0xFFFF plus 2 is 0x10001, which folds to 2.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + n);
}

uint16_t GetU16(const Bytes& file, uint32_t offset) {
  // The sum is done in 64 bits, so an offset near 0xFFFFFFFF cannot wrap round and pass the check.
  if (uint64_t{offset} + 2 > file.size()) throw std::out_of_range("GetU16");
  return static_cast<uint16_t>(file[offset] | (file[offset + 1] << 8));
}

uint32_t GetU32(const Bytes& file, uint32_t offset) {
  if (uint64_t{offset} + 4 > file.size()) throw std::out_of_range("GetU32");
  return GetU16(file, offset) | (static_cast<uint32_t>(GetU16(file, offset + 2)) << 16);
}

// ---- files ----

TempFile::TempFile(const Bytes& bytes, std::string_view suffix) {
  const char* dir = std::getenv("TMPDIR");
  std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/vxpe-XXXXXX";
  pattern += suffix;
  // mkstemps replaces the six X characters in place, so it needs a writable, zero-terminated
  // buffer, and the suffix length to find them.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = mkstemps(name.data(), static_cast<int>(suffix.size()));
  if (fd < 0) throw std::runtime_error("TempFile: mkstemps failed");
  path_ = name.data();
  size_t done = 0;
  // write may accept only part of the data, so it continues from where the last call stopped.
  while (done < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
    // A constructor that throws gets no destructor call, so the file is closed and deleted here.
    if (w <= 0) {
      close(fd);
      unlink(path_.c_str());
      throw std::runtime_error("TempFile: write failed");
    }
    done += static_cast<size_t>(w);
  }
  close(fd);
}

TempFile::~TempFile() { unlink(path_.c_str()); }

// Reads the disk again on each call, so changes made through other handles show up.
Bytes TempFile::Contents() const {
  std::ifstream in(path_, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

WrappedFile::WrappedFile(const std::string& path, bool writable) : path_(path) { Open(writable); }

// path_ is initialized from temp_, so temp_ must stay declared before it in the class.
WrappedFile::WrappedFile(const Bytes& bytes, bool writable)
    : temp_(std::make_unique<TempFile>(bytes)), path_(temp_->path()) {
  Open(writable);
}

void WrappedFile::Open(bool writable) {
  if (!CreateFileWrapObject(&object) || !object)
    throw std::runtime_error("WrappedFile: CreateFileWrapObject failed");
  handle = object->Open(path_.c_str(), writable ? kOpenReadWrite : kOpenReadOnly, 0);
  if (handle < 0) {
    // The destructor will not run after this throw, so the wrapper object is released here; a
    // temporary file is still removed, as temp_ is already a complete member.
    DeleteFileWrapObject(object);
    object = nullptr;
    throw std::runtime_error("WrappedFile: cannot open " + path_);
  }
  size = object->Length(handle);
}

// Closes the handle while the object still exists. temp_ is destroyed after this body, so a
// temporary file is deleted only once it is closed.
WrappedFile::~WrappedFile() {
  if (object) {
    if (handle >= 0) object->Close(handle);
    DeleteFileWrapObject(object);
  }
}

}  // namespace vxtest
