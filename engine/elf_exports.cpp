// The ELF side of library_exports.h: the checks the dynamic loader does not
// make before it maps a file, and the dynamic symbols it would look names up
// in. Field offsets are those of <elf.h>'s own structures.
#include <elf.h>

#include <cstddef>
#include <string>
#include <vector>

#include "engine/library_exports.h"

namespace {

// These structures are laid over file bytes and their sizes serve as table strides, so they must
// keep the 32-bit file layout whatever the host's own word size.
static_assert(sizeof(Elf32_Ehdr) == 52 && sizeof(Elf32_Phdr) == 32 && sizeof(Elf32_Dyn) == 8 &&
              sizeof(Elf32_Sym) == 16 && sizeof(Elf32_Shdr) == 40);

// The name starts with a space so that it can follow the number directly, as in "machine 40 (ARM),
// not i386"; an unlisted machine adds nothing.
const char* MachineName(uint16_t machine) {
  switch (machine) {
    case EM_X86_64: return " (x86-64)";
    case EM_ARM: return " (ARM)";
    case EM_AARCH64: return " (AArch64)";
    default: return "";
  }
}

// One loaded segment's file bytes and the addresses they are mapped at.
struct Segment {
  uint32_t vaddr, offset, size;
};

// Each step returns an empty string to go on or the reason to stop. The views it keeps point into
// the caller's bytes, which must outlive the reader.
class ElfReader {
 public:
  explicit ElfReader(ByteView file) : file_(file) {}

  // The order matters: ProgramHeaders fills segments_, which Mapped needs, and dynamic_, which
  // Dynamic walks to set strings_ and symbols_ for Symbols.
  std::string Read(LibraryExports* out) {
    if (std::string why = Header(); !why.empty()) return why;
    if (std::string why = ProgramHeaders(); !why.empty()) return why;
    if (std::string why = SectionHeaders(); !why.empty()) return why;
    if (std::string why = Dynamic(); !why.empty()) return why;
    return Symbols(out);
  }

 private:
  std::string Header() {
    static const uint8_t kMagic[] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3};
    // The magic is tested before the length, so a short file of another kind is called "not an ELF
    // file" rather than cut short.
    if (!file_.Equals(0, kMagic, sizeof kMagic)) return "not an ELF file";
    if (!file_.Has(0, sizeof(Elf32_Ehdr))) return CutShort(file_, "the ELF header", sizeof(Elf32_Ehdr));
    if (file_.U8(EI_CLASS) == ELFCLASS64) return "a 64-bit ELF file: the module's libraries are 32-bit (i386)";
    if (file_.U8(EI_CLASS) != ELFCLASS32) return "an ELF file of no known class";
    if (file_.U8(EI_DATA) != ELFDATA2LSB) return "a big-endian ELF file: the module's libraries are i386";
    const uint16_t machine = file_.U16(offsetof(Elf32_Ehdr, e_machine));
    if (machine != EM_386)
      return "an ELF file for machine " + std::to_string(machine) + MachineName(machine) + ", not i386";
    if (file_.U16(offsetof(Elf32_Ehdr, e_type)) != ET_DYN) return "an ELF file but not a shared library";
    return "";
  }

  std::string ProgramHeaders() {
    const uint32_t at = file_.U32(offsetof(Elf32_Ehdr, e_phoff));
    const uint32_t count = file_.U16(offsetof(Elf32_Ehdr, e_phnum));
    if (file_.U16(offsetof(Elf32_Ehdr, e_phentsize)) != sizeof(Elf32_Phdr) || count == 0)
      return "an ELF file without valid program headers";
    // The product cannot overflow: the count is a 16-bit field, so it is at most 65535 * 32 =
    // 2097120.
    if (!file_.Has(at, count * uint32_t{sizeof(Elf32_Phdr)}))
      return CutShort(file_, "the program headers", uint64_t{at} + count * sizeof(Elf32_Phdr));
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t ph = at + i * uint32_t{sizeof(Elf32_Phdr)};
      const uint32_t type = file_.U32(ph + offsetof(Elf32_Phdr, p_type));
      const uint32_t offset = file_.U32(ph + offsetof(Elf32_Phdr, p_offset));
      const uint32_t size = file_.U32(ph + offsetof(Elf32_Phdr, p_filesz));
      // Other header types are passed over unchecked, since nothing here reads their bytes.
      if (type != PT_LOAD && type != PT_DYNAMIC) continue;
      if (!file_.Has(offset, size))
        return CutShort(file_, type == PT_LOAD ? "a loaded segment" : "the dynamic section", uint64_t{offset} + size);
      const uint32_t address = file_.U32(ph + offsetof(Elf32_Phdr, p_vaddr));
      if (type == PT_LOAD) {
        // The size is p_filesz, not p_memsz: the zero-filled tail of a segment has no file bytes,
        // so Mapped finds nothing there.
        segments_.push_back({address, offset, size});
      } else {
        dynamic_ = ByteView(file_.data + offset, size);
        dynamicAddress_ = address;
      }
    }
    if (segments_.empty()) return "an ELF file without loaded segments";
    if (!dynamic_.data) return "an ELF file without a dynamic section";
    // The loader reads the dynamic section where it maps it, not in the file.
    ByteView mapped;
    if (!Mapped(dynamicAddress_, dynamic_.size, &mapped)) return Damaged("the dynamic section");
    return "";
  }

  // The table is only checked for being present in full. Linkers usually put it near the end of
  // the file, so its absence reveals a cut that the segments alone may not show.
  std::string SectionHeaders() {
    const uint32_t at = file_.U32(offsetof(Elf32_Ehdr, e_shoff));
    const uint32_t count = file_.U16(offsetof(Elf32_Ehdr, e_shnum));
    if (at == 0 || count == 0) return "";  // none: the loader does not need them
    if (!file_.Has(at, count * uint32_t{sizeof(Elf32_Shdr)}))
      return CutShort(file_, "the section headers", uint64_t{at} + count * sizeof(Elf32_Shdr));
    return "";
  }

  // The bytes at an address of the loaded image, when one segment's file part
  // holds all of them.
  bool Mapped(uint32_t address, uint32_t length, ByteView* out) const {
    for (const Segment& s : segments_) {
      // Comparing distances instead of end addresses avoids 32-bit wraparound. With vaddr 0x1000
      // and size 0x200, address 0x11F0 leaves 0x10 bytes: length 0x10 fits, 0x11 does not.
      if (address < s.vaddr || address - s.vaddr > s.size) continue;
      const uint32_t inside = address - s.vaddr;
      if (length > s.size - inside) continue;
      *out = ByteView(file_.data + s.offset + inside, length);
      return true;
    }
    return false;
  }

  // Collects the table addresses first and resolves them after the loop, because the entries may
  // come in any order. If a tag is repeated, its last value counts.
  std::string Dynamic() {
    uint32_t symbols = 0, strings = 0, stringSize = 0, hash = 0, gnuHash = 0;
    bool haveSymbols = false, haveStrings = false, haveHash = false, haveGnuHash = false;
    for (uint32_t at = 0; dynamic_.Has(at, sizeof(Elf32_Dyn)); at += sizeof(Elf32_Dyn)) {
      const int32_t tag = static_cast<int32_t>(dynamic_.U32(at + offsetof(Elf32_Dyn, d_tag)));
      const uint32_t value = dynamic_.U32(at + offsetof(Elf32_Dyn, d_un));
      // DT_NULL ends the list; entries behind it are ignored even if the section is longer.
      if (tag == DT_NULL) break;
      if (tag == DT_SYMTAB) symbols = value, haveSymbols = true;
      if (tag == DT_STRTAB) strings = value, haveStrings = true;
      if (tag == DT_STRSZ) stringSize = value;
      if (tag == DT_HASH) hash = value, haveHash = true;
      if (tag == DT_GNU_HASH) gnuHash = value, haveGnuHash = true;
    }
    if (!haveSymbols || !haveStrings || (!haveHash && !haveGnuHash))
      return "an ELF file whose dynamic section names no symbol table";
    // Without DT_STRSZ the size stays 0, so the view is empty and the first exported symbol is
    // reported as having a damaged name.
    if (!Mapped(strings, stringSize, &strings_)) return Damaged("the dynamic string table");
    uint32_t count = 0;
    // The dynamic section gives no symbol count, so it comes from a hash table. DT_HASH is
    // preferred when both exist, as it states the count outright.
    if (std::string why = haveHash ? HashCount(hash, &count) : GnuHashCount(gnuHash, &count); !why.empty())
      return why;
    // The limit keeps the 32-bit product from wrapping: 0x10000000 symbols * 16 would become 0,
    // and a length of 0 would pass Mapped.
    if (count > 0x7FFFFFFFu / sizeof(Elf32_Sym) ||
        !Mapped(symbols, count * uint32_t{sizeof(Elf32_Sym)}, &symbols_))
      return Damaged("the dynamic symbol table");
    return "";
  }

  std::string HashCount(uint32_t address, uint32_t* count) const {
    ByteView table;
    if (!Mapped(address, 8, &table)) return Damaged("the symbol hash table");
    *count = table.U32(4);  // nchain: one chain entry per symbol
    return "";
  }

  // A GNU hash table does not say how many symbols there are: the last one
  // is found by following the chain of the highest bucket to its end mark.
  std::string GnuHashCount(uint32_t address, uint32_t* count) const {
    ByteView head;
    if (!Mapped(address, 16, &head)) return Damaged("the GNU hash table");
    const uint32_t buckets = head.U32(0), first = head.U32(4), bloomWords = head.U32(8);
    // The table is a 16-byte head, the bloom words (4 bytes each in 32-bit ELF), the buckets, then
    // the chains. With 2 bloom words and 3 buckets, the buckets start at 24 and the chains at 36.
    const uint64_t bucketsAt = 16 + uint64_t{bloomWords} * 4;
    ByteView table;
    // The sum is made in 64 bits and limited before the cast, so huge counts in the head cannot
    // shrink to a small length.
    if (bucketsAt + uint64_t{buckets} * 4 > 0x7FFFFFFFu ||
        !Mapped(address, static_cast<uint32_t>(bucketsAt + uint64_t{buckets} * 4), &table))
      return Damaged("the GNU hash table");
    uint32_t last = 0;
    // Each bucket holds the lowest symbol index of its chain, or 0 when empty, so the highest
    // start belongs to the chain that ends last.
    for (uint32_t b = 0; b < buckets; ++b) {
      const uint32_t start = table.U32(static_cast<uint32_t>(bucketsAt) + 4 * b);
      if (start > last) last = start;
    }
    // No bucket leads to a hashed symbol, so only the unhashed symbols below first are counted.
    // This also keeps index - first below from going negative.
    if (last < first) {
      *count = first;
      return "";
    }
    const uint64_t chainAt = uint64_t{address} + bucketsAt + uint64_t{buckets} * 4;
    // The chain array begins at symbol first. With chains at offset 36, first 1 and last 6, the
    // first link read is at 36 + 4 * 5 = 56; if its low bit is set, the count is 7. A chain
    // without an end mark runs out of its segment and is reported as damaged.
    for (uint32_t index = last;; ++index) {
      ByteView link;
      const uint64_t at = chainAt + 4 * uint64_t{index - first};
      if (at > 0xFFFFFFFFu || !Mapped(static_cast<uint32_t>(at), 4, &link))
        return Damaged("the GNU hash table");
      if (link.U32(0) & 1) {
        *count = index + 1;
        return "";
      }
    }
  }

  // Keeps the names another library could bind to. Names added before a damaged one is met stay in
  // out, so the result counts only when the returned string is empty.
  std::string Symbols(LibraryExports* out) const {
    const uint32_t count = symbols_.size / sizeof(Elf32_Sym);
    // Entry 0 is the reserved null symbol of every ELF symbol table.
    for (uint32_t i = 1; i < count; ++i) {
      const uint32_t at = i * uint32_t{sizeof(Elf32_Sym)};
      const uint8_t info = symbols_.U8(at + offsetof(Elf32_Sym, st_info));
      const uint8_t bind = ELF32_ST_BIND(info), type = ELF32_ST_TYPE(info);
      const uint8_t visibility = ELF32_ST_VISIBILITY(symbols_.U8(at + offsetof(Elf32_Sym, st_other)));
      // An undefined symbol is an import, not something this library provides.
      if (symbols_.U16(at + offsetof(Elf32_Sym, st_shndx)) == SHN_UNDEF) continue;
      if (bind != STB_GLOBAL && bind != STB_WEAK && bind != STB_GNU_UNIQUE) continue;
      // Section, file, untyped and thread-local symbols are left out here.
      if (type != STT_FUNC && type != STT_OBJECT && type != STT_GNU_IFUNC) continue;
      // Hidden and internal symbols cannot be bound from outside, even with global binding.
      if (visibility != STV_DEFAULT && visibility != STV_PROTECTED) continue;
      const uint32_t name = symbols_.U32(at + offsetof(Elf32_Sym, st_name));
      uint32_t end = name;
      while (end < strings_.size && strings_.data[end] != 0) ++end;
      // Covers both a name offset beyond the table, where the loop never runs, and a name whose
      // closing zero is missing.
      if (end >= strings_.size) return Damaged("a symbol name");
      out->names.emplace(reinterpret_cast<const char*>(strings_.data + name), end - name);
    }
    return "";
  }

  ByteView file_;
  std::vector<Segment> segments_;
  ByteView dynamic_, strings_, symbols_;
  uint32_t dynamicAddress_ = 0;
};

}  // namespace

// An empty result means success; the word "empty" is itself a reason, for a file of no bytes.
std::string ReadElfExports(ByteView file, LibraryExports* out) {
  if (file.size == 0) return "empty";
  return ElfReader(file).Read(out);
}
