// PE fixture builder for tests: builds PE32 and PE32+ files in memory, with
// every header field settable and the usual structures (resources, imports,
// CLR header) laid out from a small description.
//
// A default-constructed PeBuilder is a minimal valid PE32: Machine 0x14C, one
// ".text" section with raw data, the entry point at its start, FileAlignment
// 0x200, SectionAlignment 0x1000, Subsystem 2. A test changes only the fields
// it cares about and calls Build(). Fields held in std::optional are computed
// from the layout unless the test sets them.
//
//   vxtest::PeBuilder b;
//   b.opt.subsystem = 1;
//   auto& s = b.AddSection(".data", std::vector<uint8_t>(0x300, 0xAA));
//   s.sizeOfRawData = 0;                   // keeps the bytes out of the file
//   b.PokeU32(0x3C, 0x7FFFFFFF);           // applied after layout
//   std::vector<uint8_t> file = b.Build();
//   vxtest::WrappedFile f(file);           // temp file + FileWrapObject
//   ReadFileHeader(f.object, f.handle, buf);
//
// Build() also records where everything landed (b.layout, and the output
// fields of sections, resource data and import tables), so a test can name
// offsets without recomputing them.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/file_wrap.h"

namespace vxtest {

using Bytes = std::vector<uint8_t>;

// Bytes of a text, without a terminating zero.
Bytes ToBytes(std::string_view text);
// An 8-byte section name from text (cut at 8, zero padded).
std::array<uint8_t, 8> SectionName(std::string_view text);

// Section characteristics that tests commonly use.
inline constexpr uint32_t kScnCode = 0x00000020;
inline constexpr uint32_t kScnInitData = 0x00000040;
inline constexpr uint32_t kScnUninitData = 0x00000080;
inline constexpr uint32_t kScnExecute = 0x20000000;
inline constexpr uint32_t kScnRead = 0x40000000;
inline constexpr uint32_t kScnWrite = 0x80000000;
inline constexpr uint32_t kScnText = kScnCode | kScnExecute | kScnRead;
inline constexpr uint32_t kScnData = kScnInitData | kScnRead | kScnWrite;
inline constexpr uint32_t kScnRdata = kScnInitData | kScnRead;

// Data directory indices.
enum DirectoryIndex : uint32_t {
  kDirExport = 0,
  kDirImport = 1,
  kDirResource = 2,
  kDirException = 3,
  kDirSecurity = 4,
  kDirBaseReloc = 5,
  kDirDebug = 6,
  kDirArchitecture = 7,
  kDirGlobalPtr = 8,
  kDirTls = 9,
  kDirLoadConfig = 10,
  kDirBoundImport = 11,
  kDirIat = 12,
  kDirDelayImport = 13,
  kDirClr = 14,
  kDirReserved = 15,
};

struct DataDirectory {
  uint32_t virtualAddress = 0;
  uint32_t size = 0;
};

// IMAGE_FILE_HEADER. numberOfSections defaults to the number of section
// headers written; sizeOfOptionalHeader to the bytes of optional header and
// directories written. Either may be set to any value, 0 included.
struct FileHeaderDef {
  uint16_t machine = 0x14C;
  std::optional<uint16_t> numberOfSections;
  uint32_t timeDateStamp = 0x5F000000;
  uint32_t pointerToSymbolTable = 0;
  uint32_t numberOfSymbols = 0;
  std::optional<uint16_t> sizeOfOptionalHeader;
  uint16_t characteristics = 0x0102;  // executable image, 32-bit machine
};

// The optional header. `pe32plus` picks the layout (112 bytes before the
// directories, 64-bit ImageBase and stack/heap sizes); `magic` defaults to
// 0x10B or 0x20B by layout but is independent of it when set.
struct OptionalHeaderDef {
  bool pe32plus = false;
  std::optional<uint16_t> magic;
  uint8_t majorLinkerVersion = 14;
  uint8_t minorLinkerVersion = 0;
  std::optional<uint32_t> sizeOfCode;               // default: raw sizes of code sections
  std::optional<uint32_t> sizeOfInitializedData;    // default: raw sizes of init-data sections
  std::optional<uint32_t> sizeOfUninitializedData;  // default: 0
  std::optional<uint32_t> addressOfEntryPoint;      // default: VirtualAddress of section 0
  std::optional<uint32_t> baseOfCode;               // default: VirtualAddress of section 0
  std::optional<uint32_t> baseOfData;  // PE32 only; default: VirtualAddress of section 1, or 0
  std::optional<uint64_t> imageBase;   // default 0x400000 (PE32), 0x140000000 (PE32+)
  uint32_t sectionAlignment = 0x1000;
  uint32_t fileAlignment = 0x200;
  uint16_t majorOperatingSystemVersion = 6;
  uint16_t minorOperatingSystemVersion = 0;
  uint16_t majorImageVersion = 0;
  uint16_t minorImageVersion = 0;
  uint16_t majorSubsystemVersion = 6;
  uint16_t minorSubsystemVersion = 0;
  uint32_t win32VersionValue = 0;
  std::optional<uint32_t> sizeOfImage;    // default: end of the last section, aligned
  std::optional<uint32_t> sizeOfHeaders;  // default: end of the section table, file-aligned
  uint32_t checkSum = 0;                  // see PeBuilder::computeChecksum
  uint16_t subsystem = 2;
  uint16_t dllCharacteristics = 0;
  uint64_t sizeOfStackReserve = 0x100000;  // written as u32 in PE32
  uint64_t sizeOfStackCommit = 0x1000;
  uint64_t sizeOfHeapReserve = 0x100000;
  uint64_t sizeOfHeapCommit = 0x1000;
  uint32_t loaderFlags = 0;
  // The field as written; any value, 0x90000010 included.
  uint32_t numberOfRvaAndSizes = 16;
  // Directory entries actually written behind the header: default
  // min(numberOfRvaAndSizes, 16). A count above 16 writes zero entries after
  // the 16.
  std::optional<uint32_t> directoriesWritten;
  std::array<DataDirectory, 16> directories{};
};

// One section. Unset placement fields are laid out in order: raw data at the
// next multiple of FileAlignment, virtual addresses at the next multiple of
// SectionAlignment.
struct SectionDef {
  std::array<uint8_t, 8> name{};
  std::optional<uint32_t> virtualSize;       // default: bytes of data (after attached structures)
  std::optional<uint32_t> virtualAddress;
  std::optional<uint32_t> sizeOfRawData;     // default: data rounded up to FileAlignment
  std::optional<uint32_t> pointerToRawData;  // default: next free file-aligned offset
  uint32_t pointerToRelocations = 0;
  uint32_t pointerToLinenumbers = 0;
  uint16_t numberOfRelocations = 0;
  uint16_t numberOfLinenumbers = 0;
  uint32_t characteristics = kScnData;
  // Contents (attached structures are added to a copy at Build()). The file
  // carries them at PointerToRawData (zero padded to the
  // raw size when that is at most 16 MiB), unless `inFile` is false or
  // SizeOfRawData is 0, in which case nothing of the section is in the file.
  Bytes data;
  bool inFile = true;

  // Filled by Build().
  uint32_t outVirtualAddress = 0;
  uint32_t outVirtualSize = 0;
  uint32_t outPointerToRawData = 0;
  uint32_t outSizeOfRawData = 0;
  uint32_t outHeaderOffset = 0;  // file offset of the 40-byte header

  // RVA of byte `offset` of the data (valid after Build()).
  uint32_t Rva(uint32_t offset = 0) const { return outVirtualAddress + offset; }
  // File offset of byte `offset` of the data (valid after Build()).
  uint32_t FileOffset(uint32_t offset = 0) const { return outPointerToRawData + offset; }
};

// ---- Resource tree ----------------------------------------------------------

struct ResourceDirectory;

// A data entry and its bytes. offsetToData defaults to the RVA of the bytes.
struct ResourceData {
  Bytes bytes;
  std::optional<uint32_t> offsetToData;
  std::optional<uint32_t> size;  // default: bytes.size()
  uint32_t codePage = 0;
  uint32_t reserved = 0;
  // Filled by Build().
  uint32_t outEntryOffset = 0;  // file offset of the 16-byte data entry
  uint32_t outRva = 0;          // RVA of the bytes
  uint32_t outFileOffset = 0;   // file offset of the bytes
};

// A directory entry: an id or a name, and either a subdirectory or data.
struct ResourceEntry {
  uint32_t id = 0;
  std::optional<std::u16string> name;  // a named entry (goes before id entries)
  std::unique_ptr<ResourceDirectory> directory;
  std::unique_ptr<ResourceData> data;

  // Corruption hooks.
  std::optional<uint32_t> rawName;          // written as Name/Id verbatim
  std::optional<uint32_t> rawOffsetToData;  // written as OffsetToData verbatim
  bool clearTopBit = false;                 // subdirectory offset written without 0x80000000
  // Points this entry (top bit set) at another directory of the same tree,
  // e.g. the root, to build a loop. The target must outlive Build().
  const ResourceDirectory* linkTo = nullptr;
};

struct ResourceDirectory {
  uint32_t characteristics = 0;
  uint32_t timeDateStamp = 0;
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
  // Written counts; default the real named/id entry counts.
  std::optional<uint16_t> numberOfNamedEntries;
  std::optional<uint16_t> numberOfIdEntries;
  // Entries in the order written (named ones should come first).
  std::vector<ResourceEntry> entries;
  // Filled by Build(): offset of this directory from the start of the tree.
  uint32_t outOffset = 0;

  // Finds or adds the id entry `id` with a subdirectory.
  ResourceDirectory& Subdirectory(uint32_t id);
  // Finds or adds the named entry `name` with a subdirectory. Named entries
  // are kept ahead of the id entries, as the format orders them.
  ResourceDirectory& NamedSubdirectory(const std::u16string& name);
  // Adds an id entry with data.
  ResourceData& AddData(uint32_t id, Bytes bytes);
};

// A resource tree. Build() writes directories, then name strings, then data
// entries, then the data bytes (each 8-aligned).
struct ResourceTree {
  ResourceDirectory root;
  // type -> id -> language -> data: adds (or reuses) the path and returns the
  // new data entry.
  ResourceData& Add(uint32_t type, uint32_t nameId, uint32_t language, Bytes bytes);
};

// ---- Imports ------------------------------------------------------------------

struct ImportFunction {
  std::string name;                // imported by name (hint/name entry)
  uint16_t hint = 0;
  std::optional<uint16_t> ordinal;  // imported by ordinal instead
  std::optional<uint64_t> rawThunk; // written verbatim in both thunk arrays
};

struct ImportDll {
  std::string name;
  std::vector<ImportFunction> functions;
  bool originalFirstThunk = true;  // false: OriginalFirstThunk is 0, only the IAT
  uint32_t timeDateStamp = 0;
  uint32_t forwarderChain = 0;
  // Descriptor fields written verbatim when set.
  std::optional<uint32_t> rawOriginalFirstThunk;
  std::optional<uint32_t> rawName;
  std::optional<uint32_t> rawFirstThunk;

  ImportDll& ByName(std::string function, uint16_t hint = 0);
  ImportDll& ByOrdinal(uint16_t ordinal);

  // Filled by Build().
  uint32_t outDescriptorOffset = 0;  // file offset of the descriptor
  uint32_t outNameRva = 0;
  uint32_t outLookupRva = 0;   // 0 without OriginalFirstThunk
  uint32_t outAddressRva = 0;  // FirstThunk
};

struct ImportTable {
  std::vector<ImportDll> dlls;
  // Thunk width: default 8 bytes for the PE32+ layout, else 4.
  std::optional<bool> thunks64;
  bool terminator = true;  // the all-zero descriptor after the last
  bool setIatDirectory = false;

  ImportDll& Add(std::string dll);

  // Filled by Build().
  uint32_t outRva = 0;
  uint32_t outFileOffset = 0;
  uint32_t outSize = 0;
};

// ---- CLR header and metadata root ----------------------------------------------

struct MetadataRootDef {
  uint32_t signature = 0x424A5342;  // "BSJB"
  uint16_t majorVersion = 1;
  uint16_t minorVersion = 1;
  uint32_t reserved = 0;
  Bytes version = ToBytes(std::string_view("v4.0.30319\0\0", 12));
  std::optional<uint32_t> versionLength;  // written length; default version.size()
  uint16_t flags = 0;
  uint16_t streams = 0;
  Bytes trailing;  // bytes after the stream count
};

struct ClrDef {
  uint32_t cb = 72;
  uint16_t majorRuntimeVersion = 2;
  uint16_t minorRuntimeVersion = 5;
  std::optional<uint32_t> metadataRva;   // default: RVA of the root written
  std::optional<uint32_t> metadataSize;  // default: bytes of the root written
  uint32_t flags = 1;
  uint32_t entryPointToken = 0;
  bool writeRoot = true;
  MetadataRootDef root;
  std::optional<uint32_t> directorySize;  // default 72

  // Filled by Build().
  uint32_t outHeaderRva = 0;
  uint32_t outHeaderFileOffset = 0;
  uint32_t outRootRva = 0;
  uint32_t outRootFileOffset = 0;
};

// ---- The builder -----------------------------------------------------------------

struct Layout {
  uint32_t peHeaderOffset = 0;        // e_lfanew
  uint32_t fileHeaderOffset = 0;      // e_lfanew + 4
  uint32_t optionalHeaderOffset = 0;  // e_lfanew + 24
  uint32_t directoriesOffset = 0;     // first data directory entry
  uint32_t sectionTableOffset = 0;    // where the headers were written
  uint32_t headersEnd = 0;            // end of the section table
  uint32_t rawEnd = 0;                // end of the last raw data written
  uint32_t overlayOffset = 0;         // where the overlay went
  uint32_t certificateOffset = 0;     // where the certificate went (0: none)
  uint32_t checkSumOffset = 0;        // file offset of CheckSum
};

class PeBuilder {
 public:
  // A minimal valid PE32 (one ".text" section with a few bytes of code).
  PeBuilder();
  // The same with the PE32+ layout (Machine 0x8664, Magic 0x20B).
  static PeBuilder Pe32Plus();

  // The DOS header bytes (MZ and the usual fields); e_lfanew is written at 60
  // over them. dosStub fills the bytes from 64 up to e_lfanew.
  std::array<uint8_t, 64> dos{};
  uint32_t e_lfanew = 0x80;
  Bytes dosStub;
  std::array<uint8_t, 4> signature{{'P', 'E', 0, 0}};
  FileHeaderDef file;
  OptionalHeaderDef opt;
  // Where the section table goes: default right behind the directories
  // written. Set it to place the table elsewhere (e.g. where a zero
  // SizeOfOptionalHeader makes a reader look for it).
  std::optional<uint32_t> sectionTableOffset;
  std::deque<SectionDef> sections;  // stable references
  // Headers written in the table: default all sections; fewer simulates a
  // table cut short by the file.
  std::optional<uint32_t> sectionHeadersWritten;

  Bytes overlay;                         // appended after the sections
  // Signature data (a WIN_CERTIFICATE and what it holds), appended after the
  // overlay at an 8-aligned offset; data directory 4 (Security) gets its file
  // offset and size unless SetDirectory named it.
  Bytes certificate;
  std::optional<uint32_t> finalSize;     // truncate or zero-extend at the end
  bool computeChecksum = false;          // store the PE checksum after all pokes

  // Adds a section (default characteristics: initialised data, read/write).
  SectionDef& AddSection(std::string_view name, Bytes data = {},
                          uint32_t characteristics = kScnData);
  // Adds a section whose header holds exactly this geometry, each span as
  // where it starts and how long it is; none of its bytes are in the file.
  SectionDef& Place(std::string_view name, uint32_t virtualAddress, uint32_t virtualSize,
                    uint32_t pointerToRawData, uint32_t sizeOfRawData,
                    uint32_t characteristics = kScnData);
  SectionDef& Section(size_t index) { return sections.at(index); }

  // Sets data directory `index` (0..15), overriding any structure's default.
  void SetDirectory(uint32_t index, uint32_t rva, uint32_t size);

  // Attaches a structure to the section `sectionIndex`: it is written into the
  // section's data at `offset` (default: the end of the data, 8-aligned) and
  // its data directory is set unless SetDirectory named it.
  ResourceTree& AddResources(size_t sectionIndex, std::optional<uint32_t> offset = {});
  ImportTable& AddImports(size_t sectionIndex, std::optional<uint32_t> offset = {});
  ClrDef& AddClr(size_t sectionIndex, std::optional<uint32_t> offset = {});
  // Adds a new section named `name` and attaches the structure at its start.
  ResourceTree& AddResourceSection(std::string_view name = ".rsrc");
  ImportTable& AddImportSection(std::string_view name = ".idata");

  // Raw writes at file offsets, applied after layout (the file grows as
  // needed) in the order given.
  void Poke(uint32_t offset, const Bytes& bytes);
  void PokeU8(uint32_t offset, uint8_t value);
  void PokeU16(uint32_t offset, uint16_t value);
  void PokeU32(uint32_t offset, uint32_t value);
  void PokeU64(uint32_t offset, uint64_t value);

  // Lays the file out. May be called again after further changes (e.g. a
  // first Build() to learn the layout, then finalSize or pokes from it).
  Bytes Build();
  Layout layout;

 private:
  void StoreU16Le(uint32_t offset, uint16_t value);
  struct Attachment {
    enum Kind { kResources, kImports, kClr } kind;
    size_t section;
    std::optional<uint32_t> offset;
    std::unique_ptr<ResourceTree> resources;
    std::unique_ptr<ImportTable> imports;
    std::unique_ptr<ClrDef> clr;
  };
  std::vector<Attachment> attachments_;
  std::vector<std::pair<uint32_t, Bytes>> pokes_;
  std::array<bool, 16> directorySet_{};
  std::array<DataDirectory, 16> directoryValue_{};
};

// The PE checksum of a file image whose CheckSum field lies at
// `checkSumOffset` (the field counts as 0).
uint32_t PeChecksum(const Bytes& file, uint32_t checkSumOffset);

// Little-endian reads of a built image, for tests (throw when out of range).
uint16_t GetU16(const Bytes& file, uint32_t offset);
uint32_t GetU32(const Bytes& file, uint32_t offset);

// ---- Files -------------------------------------------------------------------------

// A file in the temporary directory holding the given bytes, removed when the
// object goes out of scope.
class TempFile {
 public:
  explicit TempFile(const Bytes& bytes, std::string_view suffix = ".exe");
  ~TempFile();
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const std::string& path() const { return path_; }
  // Reads the file back (after a test let the module change it).
  Bytes Contents() const;

 private:
  std::string path_;
};

// A file opened through a FileWrapObject of the FileSdkLib stand-in: the
// object, the handle and the size. Closes the handle and deletes the object
// at scope end. Built from bytes it owns a TempFile as well.
class WrappedFile {
 public:
  explicit WrappedFile(const std::string& path, bool writable = false);
  explicit WrappedFile(const Bytes& bytes, bool writable = false);
  ~WrappedFile();
  WrappedFile(const WrappedFile&) = delete;
  WrappedFile& operator=(const WrappedFile&) = delete;

  FileWrapObject* object = nullptr;
  int32_t handle = -1;
  int32_t size = 0;
  const std::string& path() const { return path_; }
  // The file position, through the object.
  int32_t Tell() const { return object->Tell(handle); }
  int32_t Seek(int32_t offset) const { return object->Seek(handle, offset, kSeekStart); }

 private:
  void Open(bool writable);
  std::unique_ptr<TempFile> temp_;
  std::string path_;
};

}  // namespace vxtest
