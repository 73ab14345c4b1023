// The CLR header and the first fields of the metadata root, which tell a
// managed image from a native one.
#include "pemodel/pe_clr.h"

#include <cstring>

#include "frame/le.h"
#include "pemodel/pe_piece.h"
#include "pemodel/pe_sections.h"

using namespace pemodel;

namespace {

constexpr uint32_t kClrHeaderSize = sizeof(ClrHeader);
constexpr uint32_t kRootFixedPart = 16;     // signature ... version length
constexpr uint32_t kVersionReadMax = 1024;  // bytes of the version string read
constexpr uint32_t kVersionKept = 19;

bool InsideFile(const PeImage* image, int64_t offset) {
  return offset > 0 && offset < image->fileSize;
}

bool LoadClrHeaderOffset(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted4, &image->succeeded4, kPieceClrHeaderOffset);
  if (state >= 0) return state == 1;
  const int32_t offset = ImageDirectoryOffset(image, VORIDEV1_DIRECTORY_CLR, nullptr);
  if (!InsideFile(image, offset) ||
      static_cast<int64_t>(offset) + kClrHeaderSize > image->fileSize) {
    return false;
  }
  image->clrHeaderOffset = offset;
  return Succeed(&image->succeeded4, kPieceClrHeaderOffset);
}

bool LoadClrHeader(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted4, &image->succeeded4, kPieceClrHeader);
  if (state >= 0) return state == 1;
  if (!LoadClrHeaderOffset(image)) return false;
  ClrHeader header;
  if (!ReadExact(image, image->clrHeaderOffset, &header, sizeof header)) return false;
  image->clrHeader = header;
  return Succeed(&image->succeeded4, kPieceClrHeader);
}

bool LoadMetadataRootOffset(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted4, &image->succeeded4, kPieceMetadataRootOffset);
  if (state >= 0) return state == 1;
  if (!LoadClrHeader(image)) return false;
  const uint32_t rva = LoadU32(image->clrHeader.bytes + kClrMetaDataRvaOffset);
  const int32_t offset = ImageRvaToOffset(image, rva);
  if (!InsideFile(image, offset)) return false;
  image->metadataRootOffset = offset;
  return Succeed(&image->succeeded4, kPieceMetadataRootOffset);
}

bool LoadMetadataRoot(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted4, &image->succeeded4, kPieceMetadataRoot);
  if (state >= 0) return state == 1;
  if (!LoadMetadataRootOffset(image)) return false;
  MetadataRootSummary summary;
  std::memset(&summary, 0, sizeof summary);

  int64_t offset = image->metadataRootOffset;
  uint8_t fixed[kRootFixedPart];
  if (!ReadExact(image, static_cast<int32_t>(offset), fixed, sizeof fixed)) return false;
  summary.signature = LoadU32(fixed + 0);
  summary.majorVersion = LoadU16(fixed + 4);
  summary.minorVersion = LoadU16(fixed + 6);
  summary.reserved = LoadU32(fixed + 8);
  summary.versionLength = LoadU32(fixed + 12);
  offset += kRootFixedPart;
  if (!InsideFile(image, offset)) return false;

  // Only the first 1024 bytes of the version string are read, and 19 kept.
  // The read goes through the cache like every other, so a stored length of
  // 0 (which no valid root has: it counts the string's terminating zero) is
  // a read of nothing, which the cache refuses, and the root fails.
  const uint32_t wanted =
      summary.versionLength < kVersionReadMax ? summary.versionLength : kVersionReadMax;
  char version[kVersionReadMax] = {};
  if (!ReadExact(image, static_cast<int32_t>(offset), version, wanted)) return false;
  version[kVersionKept] = 0;
  std::memcpy(summary.version, version, strnlen(version, kVersionKept));

  // The flags lie behind the full stored length. The sum is taken in 64 bits,
  // so a length near or above 2^31 lands beyond the file instead of wrapping
  // back into it.
  offset += summary.versionLength;
  if (!InsideFile(image, offset)) return false;
  uint8_t tail[4];
  if (!ReadExact(image, static_cast<int32_t>(offset), tail, sizeof tail)) return false;
  summary.flags = LoadU16(tail + 0);
  summary.streamCount = LoadU16(tail + 2);

  image->metadataRoot = summary;
  return Succeed(&image->succeeded4, kPieceMetadataRoot);
}

}  // namespace

int32_t ClrHeaderOffset(PeImage* image) {
  return image && LoadClrHeaderOffset(image) ? image->clrHeaderOffset : -1;
}

int32_t GetClrHeader(PeImage* image, ClrHeader* out) {
  if (!out || !image || !LoadClrHeader(image)) return 0;
  *out = image->clrHeader;
  return 1;
}

int32_t MetadataRootOffset(PeImage* image) {
  return image && LoadMetadataRootOffset(image) ? image->metadataRootOffset : -1;
}

int32_t GetMetadataRoot(PeImage* image, MetadataRootSummary* out) {
  if (!out || !image || !LoadMetadataRoot(image)) return 0;
  *out = image->metadataRoot;
  return 1;
}

int32_t IsManagedImage(PeImage* image) {
  MetadataRootSummary summary;
  if (!GetMetadataRoot(image, &summary)) return 0;
  return summary.signature == kMetadataSignature ? 1 : 0;
}
