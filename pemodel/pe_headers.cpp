// The PeImage object's set-up and the header and directory accessors.
#include "pemodel/pe_headers.h"

#include <cstring>

#include "pemodel/pe_piece.h"

using namespace pemodel;

namespace {

// Both sizes stop before the data directories (96 and 112 bytes), so adding one to the optional
// header's offset gives the start of the directory table.
constexpr uint32_t kOptionalHeader32Size = sizeof(PeOptionalHeader32);
constexpr uint32_t kOptionalHeader64Size = sizeof(PeOptionalHeader64);

// Tests the pointer only; it does not tell whether InitPeImage has filled the object.
bool Ready(const PeImage* image) { return image != nullptr; }

// The first link of the offset chain, and the pattern of the piece loaders here: a state of 0 or
// more from BeginPiece ends the call at once, 1 meaning the field already holds its value. A
// negative state goes on to the work, and Succeed is reached only after the result is stored, so a
// field is valid only once its loader has returned true.
bool LoadDosHeaderOffset(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceDosHeaderOffset);
  if (state >= 0) return state == 1;
  image->dosHeaderOffset = 0;
  return Succeed(&image->succeeded1, kPieceDosHeaderOffset);
}

// Reads into a local first, so a failed read leaves image->dosHeader as it was. The e_magic field
// is not compared here; success means only that the bytes were read.
bool LoadDosHeader(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceDosHeader);
  if (state >= 0) return state == 1;
  if (!LoadDosHeaderOffset(image)) return false;
  PeDosHeader header;
  if (!ReadExact(image, image->dosHeaderOffset, &header, sizeof header)) return false;
  image->dosHeader = header;
  return Succeed(&image->succeeded1, kPieceDosHeader);
}

// Takes e_lfanew as stored, with no test against the file size, so success does not mean that the
// offset lies inside the file. The cast to signed turns a value of 0x80000000 or more into a
// negative offset.
bool LoadNtHeadersOffset(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceNtHeadersOffset);
  if (state >= 0) return state == 1;
  if (!LoadDosHeader(image)) return false;
  image->ntHeadersOffset = static_cast<int32_t>(image->dosHeader.e_lfanew);
  return Succeed(&image->succeeded1, kPieceNtHeadersOffset);
}

// Steps over the 4-byte PE signature without reading it. With e_lfanew 0x80 the file header is at
// 0x84, the optional header 20 bytes on at 0x98, and the directory table at 0xF8 for PE32 or 0x108
// for PE32+.
bool LoadFileHeaderOffset(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceFileHeaderOffset);
  if (state >= 0) return state == 1;
  if (!LoadNtHeadersOffset(image)) return false;
  image->fileHeaderOffset = OffsetAdd(image->ntHeadersOffset, 4);
  return Succeed(&image->succeeded1, kPieceFileHeaderOffset);
}

// The width test comes before BeginPiece because both layouts share kPieceOptionalHeader: a call
// for the wrong layout must not touch the state of the right one. The layout follows image->width;
// the Magic field just read is not consulted.
bool LoadOptionalHeader32(PeImage* image) {
  if (image->width == 0) return false;
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceOptionalHeader);
  if (state >= 0) return state == 1;
  if (!LoadOptionalHeaderOffset(image)) return false;
  PeOptionalHeader32 header;
  if (!ReadExact(image, image->optionalHeaderOffset, &header, kOptionalHeader32Size)) return false;
  image->optionalHeader32 = header;
  return Succeed(&image->succeeded1, kPieceOptionalHeader);
}

// Mirror of LoadOptionalHeader32, filling optionalHeader64 under the same piece; width 1 is turned
// away before that piece is touched.
bool LoadOptionalHeader64(PeImage* image) {
  if (image->width == 1) return false;
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceOptionalHeader);
  if (state >= 0) return state == 1;
  if (!LoadOptionalHeaderOffset(image)) return false;
  PeOptionalHeader64 header;
  if (!ReadExact(image, image->optionalHeaderOffset, &header, kOptionalHeader64Size)) return false;
  image->optionalHeader64 = header;
  return Succeed(&image->succeeded1, kPieceOptionalHeader);
}

// The PE32 view of a PE32+ header, field by field.
PeOptionalHeader32 ViewOf(const PeOptionalHeader64& h) {
  PeOptionalHeader32 v;
  std::memset(&v, 0, sizeof v);
  v.Magic = h.Magic;
  v.MajorLinkerVersion = h.MajorLinkerVersion;
  v.MinorLinkerVersion = h.MinorLinkerVersion;
  v.SizeOfCode = h.SizeOfCode;
  v.SizeOfInitializedData = h.SizeOfInitializedData;
  v.SizeOfUninitializedData = h.SizeOfUninitializedData;
  v.AddressOfEntryPoint = h.AddressOfEntryPoint;
  v.BaseOfCode = h.BaseOfCode;
  // PE32+ has no BaseOfData, so the view uses that field for the upper half of the 64-bit image
  // base: 0x140000000 gives BaseOfData 1 and ImageBase 0x40000000. A consumer of the view must not
  // take BaseOfData for an RVA when the source is PE32+.
  v.BaseOfData = h.ImageBase.high;
  v.ImageBase = h.ImageBase.low;
  v.SectionAlignment = h.SectionAlignment;
  v.FileAlignment = h.FileAlignment;
  v.MajorOperatingSystemVersion = h.MajorOperatingSystemVersion;
  v.MinorOperatingSystemVersion = h.MinorOperatingSystemVersion;
  v.MajorImageVersion = h.MajorImageVersion;
  v.MinorImageVersion = h.MinorImageVersion;
  v.MajorSubsystemVersion = h.MajorSubsystemVersion;
  v.MinorSubsystemVersion = h.MinorSubsystemVersion;
  v.Win32VersionValue = h.Win32VersionValue;
  v.SizeOfImage = h.SizeOfImage;
  v.SizeOfHeaders = h.SizeOfHeaders;
  v.CheckSum = h.CheckSum;
  v.Subsystem = h.Subsystem;
  v.DllCharacteristics = h.DllCharacteristics;
  // The four stack and heap sizes keep only their low 32 bits, so a reserve of exactly 4 GiB shows
  // as 0 in the view. Read optionalHeader64 where the full value matters.
  v.SizeOfStackReserve = h.SizeOfStackReserve.low;
  v.SizeOfStackCommit = h.SizeOfStackCommit.low;
  v.SizeOfHeapReserve = h.SizeOfHeapReserve.low;
  v.SizeOfHeapCommit = h.SizeOfHeapCommit.low;
  v.LoaderFlags = h.LoaderFlags;
  v.NumberOfRvaAndSizes = h.NumberOfRvaAndSizes;
  return v;
}

bool LoadOptionalHeaderView(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceOptionalHeaderView);
  if (state >= 0) return state == 1;
  if (image->width == 1) {
    if (!LoadOptionalHeader32(image)) return false;
    image->optionalHeaderView = image->optionalHeader32;
  } else {
    if (!LoadOptionalHeader64(image)) return false;
    image->optionalHeaderView = ViewOf(image->optionalHeader64);
  }
  return Succeed(&image->succeeded1, kPieceOptionalHeaderView);
}

// Needs only the optional header's offset, not its contents. The table is placed by the fixed size
// of the chosen layout; SizeOfOptionalHeader plays no part.
bool LoadDirectoryTableOffset(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceDirectoryTableOffset);
  if (state >= 0) return state == 1;
  if (!LoadOptionalHeaderOffset(image)) return false;
  image->directoryTableOffset = OffsetAdd(
      image->optionalHeaderOffset, image->width == 1 ? kOptionalHeader32Size : kOptionalHeader64Size);
  return Succeed(&image->succeeded1, kPieceDirectoryTableOffset);
}

// NumberOfRvaAndSizes of the selected header cut to 16, stored in the image.
bool LoadDirectoryCount(PeImage* image) {
  // The count has no piece of its own: it is derived again on each call from the header, which is
  // itself loaded as a piece. SelectedRvaAndSizes may be read only after this load succeeds.
  if (!LoadSelectedOptionalHeader(image)) return false;
  uint32_t count = SelectedRvaAndSizes(image);
  // Compared while still unsigned, so a stored 0xFFFFFFFF becomes the maximum instead of -1; a
  // stored 5 stays 5.
  image->directoryCount = count > 15 ? kDirectoryCountMax : static_cast<int32_t>(count);
  return true;
}

}  // namespace

namespace pemodel {

bool LoadOptionalHeaderOffset(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceOptionalHeaderOffset);
  if (state >= 0) return state == 1;
  if (!LoadFileHeaderOffset(image)) return false;
  image->optionalHeaderOffset = OffsetAdd(image->fileHeaderOffset, sizeof(PeFileHeader));
  return Succeed(&image->succeeded1, kPieceOptionalHeaderOffset);
}

bool LoadFileHeader(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceFileHeader);
  if (state >= 0) return state == 1;
  if (!LoadFileHeaderOffset(image)) return false;
  PeFileHeader header;
  if (!ReadExact(image, image->fileHeaderOffset, &header, sizeof header)) return false;
  image->fileHeader = header;
  return Succeed(&image->succeeded1, kPieceFileHeader);
}

// Width 1 selects PE32 and every other value PE32+, the same test as in the Selected readers
// below, so they read the structure that was loaded here.
bool LoadSelectedOptionalHeader(PeImage* image) {
  return image->width == 1 ? LoadOptionalHeader32(image) : LoadOptionalHeader64(image);
}

// The Selected readers load nothing and report no failure. Call them only after
// LoadSelectedOptionalHeader has returned true; on a freshly initialised image they would answer
// 0.
uint32_t SelectedEntryPointRva(const PeImage* image) {
  return image->width == 1 ? image->optionalHeader32.AddressOfEntryPoint
                           : image->optionalHeader64.AddressOfEntryPoint;
}
uint32_t SelectedSectionAlignment(const PeImage* image) {
  return image->width == 1 ? image->optionalHeader32.SectionAlignment
                           : image->optionalHeader64.SectionAlignment;
}
uint32_t SelectedFileAlignment(const PeImage* image) {
  return image->width == 1 ? image->optionalHeader32.FileAlignment
                           : image->optionalHeader64.FileAlignment;
}
uint16_t SelectedSubsystem(const PeImage* image) {
  return image->width == 1 ? image->optionalHeader32.Subsystem : image->optionalHeader64.Subsystem;
}
uint32_t SelectedRvaAndSizes(const PeImage* image) {
  return image->width == 1 ? image->optionalHeader32.NumberOfRvaAndSizes
                           : image->optionalHeader64.NumberOfRvaAndSizes;
}

}  // namespace pemodel

// ---- Lifecycle ----

void ResetPeImage(PeImage* image) {
  if (!image) return;
  // Clearing the whole object also clears the attempted and succeeded words, so no piece counts as
  // loaded any more. Nothing is freed: the file object and cache pointers are simply dropped, and
  // releasing them stays with their owner.
  std::memset(image, 0, sizeof *image);
  // Handles and offsets get -1 because 0 is a valid value for them; the DOS header's offset is 0.
  image->handle = -1;
  image->fileSize = -1;
  image->width = 1;
  image->dosHeaderOffset = -1;
  image->ntHeadersOffset = -1;
  image->fileHeaderOffset = -1;
  image->optionalHeaderOffset = -1;
  image->sectionTableOffset = -1;
  for (int32_t& role : image->sectionRoles) role = -1;
  image->directoryTableOffset = -1;
  image->entryPointOffset = -1;
  image->clrHeaderOffset = -1;
  image->metadataRootOffset = -1;
}

int32_t InitPeImage(PeImage* image, FileWrapObject* fileObject, int32_t handle, int32_t fileSize,
                    BlockCache* cache, int32_t width) {
  // Checked before the reset, so a refused call leaves the image untouched. An empty file (size 0)
  // is accepted here, and its header reads fail later.
  if (!image || !fileObject || !cache || handle < 0 || fileSize < 0) return 0;
  ResetPeImage(image);
  image->fileObject = fileObject;
  image->handle = handle;
  image->fileSize = fileSize;
  image->cache = cache;
  // Must follow the reset, which sets the width to 1. The value is stored unchecked and decides
  // the header layout for every later load.
  image->width = width;
  return 1;
}

// ---- Headers ----

int32_t ImageDosHeaderOffset(PeImage* image) {
  return Ready(image) && LoadDosHeaderOffset(image) ? image->dosHeaderOffset : -1;
}

// As in the other header getters, out may be null: the call then only loads the header and tells
// whether that worked.
int32_t ImageDosHeader(PeImage* image, PeDosHeader* out) {
  if (!Ready(image) || !LoadDosHeader(image)) return 0;
  if (out) *out = image->dosHeader;
  return 1;
}

int32_t ImageNtHeadersOffset(PeImage* image) {
  return Ready(image) && LoadNtHeadersOffset(image) ? image->ntHeadersOffset : -1;
}

int32_t ImageFileHeaderOffset(PeImage* image) {
  return Ready(image) && LoadFileHeaderOffset(image) ? image->fileHeaderOffset : -1;
}

int32_t ImageFileHeader(PeImage* image, PeFileHeader* out) {
  if (!Ready(image) || !LoadFileHeader(image)) return 0;
  if (out) *out = image->fileHeader;
  return 1;
}

int32_t ImageOptionalHeaderOffset(PeImage* image) {
  return Ready(image) && LoadOptionalHeaderOffset(image) ? image->optionalHeaderOffset : -1;
}

int32_t ImageOptionalHeader32(PeImage* image, PeOptionalHeader32* out) {
  if (!Ready(image) || !LoadOptionalHeader32(image)) return 0;
  if (out) *out = image->optionalHeader32;
  return 1;
}

int32_t ImageOptionalHeader64(PeImage* image, PeOptionalHeader64* out) {
  if (!Ready(image) || !LoadOptionalHeader64(image)) return 0;
  if (out) *out = image->optionalHeader64;
  return 1;
}

int32_t ImageOptionalHeaderView(PeImage* image, PeOptionalHeader32* out) {
  if (!Ready(image) || !LoadOptionalHeaderView(image)) return 0;
  if (out) *out = image->optionalHeaderView;
  return 1;
}

// Loads only the header, not the view. An answer of 0 is a success, the stored field being 0; a
// failed load gives -1.
int32_t ImageEntryPointRva(PeImage* image) {
  if (!Ready(image) || !LoadSelectedOptionalHeader(image)) return -1;
  return static_cast<int32_t>(SelectedEntryPointRva(image));
}

int32_t ImageDirectoryTableOffset(PeImage* image) {
  return Ready(image) && LoadDirectoryTableOffset(image) ? image->directoryTableOffset : -1;
}

// Failure gives 0 here, not -1, so a header that cannot be read looks the same as one that
// declares no directories.
int32_t ImageDirectoryCount(PeImage* image) {
  return Ready(image) && LoadDirectoryCount(image) ? image->directoryCount : 0;
}

int32_t LoadImageDirectories(PeImage* image) {
  if (!Ready(image)) return 0;
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceDirectories);
  if (state >= 0) return state;
  if (!LoadDirectoryCount(image) || !LoadDirectoryTableOffset(image)) return 0;
  PeDataDirectory directories[kDirectoryCountMax];
  // Entries past the declared count stay zero, as the whole array is copied into the image and not
  // just the part read.
  std::memset(directories, 0, sizeof directories);
  const uint32_t bytes = static_cast<uint32_t>(image->directoryCount) * sizeof(PeDataDirectory);
  // A count of 0 skips the read, because the cache refuses a length of 0 and an image without
  // directories would then fail. The most that is read is 16 entries of 8 bytes, 128 bytes.
  if (bytes != 0 && !ReadExact(image, image->directoryTableOffset, directories, bytes)) return 0;
  std::memcpy(image->directories, directories, sizeof directories);
  return Succeed(&image->succeeded1, kPieceDirectories);
}

int32_t ImageDirectory(PeImage* image, int32_t index, PeDataDirectory* out) {
  // Also covers a null image, and it must come first: the count tested next is set during this
  // load.
  if (!LoadImageDirectories(image)) return 0;
  if (image->directoryCount == 0 || index < 0 || index >= image->directoryCount) return 0;
  // A count that the engine stored is trusted only up to the array's size.
  if (index >= kDirectoryCountMax) return 0;
  if (out) *out = image->directories[index];
  return 1;
}
