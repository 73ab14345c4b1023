// The PE side of library_exports.h: a DLL's headers and sections checked
// against the file's length, and its export table read by name and ordinal
// (PlatformLib and NativeRuntime export by ordinal alone). The header
// offsets are peio/pe_layout.h's; the export directory is read only here.
#include <cstring>
#include <string>
#include <vector>

#include "engine/library_exports.h"
#include "peio/pe_layout.h"

namespace {

// IMAGE_EXPORT_DIRECTORY, 40 bytes.
constexpr uint32_t kExportDirectorySize = 40;
// Byte offsets of 32-bit fields, counted from the start of the export directory.
constexpr uint32_t kExOrdinalBase = 16;
constexpr uint32_t kExNumberOfFunctions = 20;
constexpr uint32_t kExNumberOfNames = 24;
constexpr uint32_t kExAddressOfFunctions = 28;
constexpr uint32_t kExAddressOfNames = 32;
constexpr uint32_t kExAddressOfNameOrdinals = 36;

constexpr uint16_t kMachineI386 = 0x14C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kFileDll = 0x2000;

struct Section {
  uint32_t address, virtualSize, offset, rawSize;
};

// Read checks the headers from front to back, and each check bounds the offsets that the next one
// uses. Sections must fill sections_ before Exports runs, because every RVA is resolved through
// that list. The methods that return a string give "" for success, else the reason.
class PeReader {
 public:
  explicit PeReader(ByteView file) : file_(file) {}

  std::string Read(LibraryExports* out) {
    // Tested before the length, so that a ten-byte text file is called no PE file rather than one
    // cut short.
    if (file_.U16(pe::kDosMagic) != 0x5A4D) return "not a PE file (no MZ header)";
    if (!file_.Has(0, pe::kDosHeaderSize)) return CutShort(file_, "the DOS header");
    const uint32_t pe = file_.U32(pe::kDosLfanew);
    // The comparison can fail on wrong bytes or on a file that ends too early; Has tells the two
    // apart for the message.
    if (!file_.Equals(pe, "PE\0\0", 4)) {
      if (!file_.Has(pe, 4)) return CutShort(file_, "the PE signature");
      return "not a PE file (no PE signature)";
    }
    const uint32_t fh = pe + pe::kFileHeaderFromPe;
    if (!file_.Has(fh, pe::kFileHeaderSize)) return CutShort(file_, "the file header");
    const uint16_t machine = file_.U16(fh + pe::kFhMachine);
    if (machine == kMachineAmd64) return "a 64-bit (x86-64) DLL: the module's libraries are 32-bit (i386)";
    if (machine != kMachineI386) return "a PE file for machine " + std::to_string(machine) + ", not i386";
    if (!(file_.U16(fh + pe::kFhCharacteristics) & kFileDll)) return "a PE file but not a DLL";
    const uint32_t oh = pe + pe::kOptionalHeaderFromPe;
    // The declared size, not the fixed one, says where the section table begins, so it is kept for
    // the call to Sections.
    const uint32_t ohSize = file_.U16(fh + pe::kFhSizeOfOptionalHeader);
    if (!file_.Has(oh, ohSize) || ohSize < pe::kOptionalHeader32Size)
      return CutShort(file_, "the optional header");
    const uint16_t magic = file_.U16(oh + pe::kOhMagic);
    if (magic == pe::kMagicPe32Plus) return "a PE32+ (64-bit) DLL: the module's libraries are 32-bit (i386)";
    if (magic != pe::kMagicPe32) return "a PE file with an unknown optional header";
    if (!file_.Has(0, file_.U32(oh + pe::kOhSizeOfHeaders))) return CutShort(file_, "the headers");
    if (std::string why = Sections(oh + ohSize, file_.U16(fh + pe::kFhNumberOfSections)); !why.empty())
      return why;
    const uint32_t directories = file_.U32(oh + pe::kOh32NumberOfRvaAndSizes);
    const uint32_t exportEntry = oh + pe::kOptionalHeader32Size + pe::kDirExport * pe::kDataDirectorySize;
    // The directory count must reach past the export index, and the entry must lie inside the
    // declared optional header, which was found to be within the file above.
    if (directories <= pe::kDirExport || exportEntry + pe::kDataDirectorySize > oh + ohSize)
      return "a DLL without an export table";
    return Exports(file_.U32(exportEntry + pe::kDdVirtualAddress), out);
  }

 private:
  std::string Sections(uint32_t at, uint32_t count) {
    // The count comes from a 16-bit field, so the product cannot overflow 32 bits.
    if (!file_.Has(at, count * pe::kSectionHeaderSize)) return CutShort(file_, "the section table");
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t sh = at + i * pe::kSectionHeaderSize;
      Section s{file_.U32(sh + pe::kShVirtualAddress), file_.U32(sh + pe::kShVirtualSize),
                file_.U32(sh + pe::kShPointerToRawData), file_.U32(sh + pe::kShSizeOfRawData)};
      // A section without raw data has no bytes in the file, so its offset is not checked. The end
      // is summed in 64 bits because offset and size together can exceed 32.
      if (s.rawSize && !file_.Has(s.offset, s.rawSize))
        return CutShort(file_, "the data of a section", uint64_t{s.offset} + s.rawSize);
      sections_.push_back(s);
    }
    return "";
  }

  // The file bytes from an RVA to the end of the raw data of the section
  // that holds it.
  bool Rest(uint32_t rva, ByteView* out) const {
    for (const Section& s : sections_) {
      // Subtracting after the first test avoids a sum that could wrap. With address 0x1000, offset
      // 0x400 and rawSize 0x200, RVA 0x1010 gives file offset 0x410 with 0x1F0 bytes left. RVA
      // 0x1200 is refused even if virtualSize is larger, as no file bytes stand behind it.
      if (rva < s.address || rva - s.address >= s.rawSize) continue;
      *out = ByteView(file_.data + s.offset + (rva - s.address), s.rawSize - (rva - s.address));
      return true;
    }
    return false;
  }
  bool Mapped(uint32_t rva, uint32_t length, ByteView* out) const {
    if (!Rest(rva, out) || !out->Has(0, length)) return false;
    // Narrowed to the table asked for, so the view does not run on into the section data after it.
    out->size = length;
    return true;
  }

  std::string Exports(uint32_t rva, LibraryExports* out) const {
    ByteView directory;
    if (rva == 0) return "a DLL without an export table";
    if (!Mapped(rva, kExportDirectorySize, &directory)) return Damaged("the export table");
    const uint32_t base = directory.U32(kExOrdinalBase);
    const uint32_t functions = directory.U32(kExNumberOfFunctions);
    const uint32_t names = directory.U32(kExNumberOfNames);
    ByteView addresses, nameAddresses, nameOrdinals;
    // The limits are tested before the products are formed: at most 65,535 functions, and no more
    // names than that, keep 4 * functions within 262,140.
    if (functions > 0xFFFF || names > functions ||
        !Mapped(directory.U32(kExAddressOfFunctions), 4 * functions, &addresses) ||
        !Mapped(directory.U32(kExAddressOfNames), 4 * names, &nameAddresses) ||
        !Mapped(directory.U32(kExAddressOfNameOrdinals), 2 * names, &nameOrdinals))
      return Damaged("the export table");
    // A zero address is an unused slot and exports nothing. With base 5 and slots 0 and 2 filled,
    // the ordinals are 5 and 7.
    for (uint32_t i = 0; i < functions; ++i)
      if (addresses.U32(4 * i)) out->ordinals.insert(base + i);
    for (uint32_t i = 0; i < names; ++i) {
      // These values are indexes into the address table without the base added, so they are
      // compared with the number of functions.
      if (nameOrdinals.U16(2 * i) >= functions) return Damaged("an exported name's ordinal");
      std::string name;
      if (!Text(nameAddresses.U32(4 * i), &name)) return Damaged("an exported name");
      out->names.insert(name);
    }
    return "";
  }

  // A zero-terminated name at an RVA, within one section's raw data.
  bool Text(uint32_t rva, std::string* out) const {
    ByteView rest;
    if (!Rest(rva, &rest)) return false;
    const void* end = std::memchr(rest.data, 0, rest.size);
    if (!end) return false;
    out->assign(reinterpret_cast<const char*>(rest.data), size_t(static_cast<const uint8_t*>(end) - rest.data));
    return true;
  }

  ByteView file_;
  std::vector<Section> sections_;
};

}  // namespace

// When a name turns out to be damaged, the ordinals and names read before it stay in *out, so its
// content counts only when the result is "".
std::string ReadPeExports(ByteView file, LibraryExports* out) {
  if (file.size == 0) return "empty";
  return PeReader(file).Read(out);
}
