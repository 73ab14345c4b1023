#include "records/import_digest_memo.h"

#include <emmintrin.h>

#include <cstring>

#include "pemodel/pe_imports.h"

namespace {

// The flag bits whose pieces the text's accessors consult. With all of them
// attempted, no accessor touches the file again.
constexpr uint32_t kImportPieces = kPieceImportDescriptors | kPieceImportDlls;
constexpr uint32_t kClrPieces =
    kPieceClrHeaderOffset | kPieceClrHeader | kPieceMetadataRootOffset | kPieceMetadataRoot;

// The scalars of the key. Built zero-filled, so padding compares equal.
struct KeyHeader {
  const PeImage* image;
  FileWrapObject* fileObject;
  int32_t handle;
  int32_t fileSize;
  BlockCache* cache;
  int32_t width;
  uint32_t importAttempted;
  uint32_t importSucceeded;
  uint32_t clrAttempted;
  uint32_t clrSucceeded;
  uint32_t metadataSignature;
  int32_t descriptorCount;
  const ImportDllRecord* dlls;
};

struct Memo {
  uint32_t keyLength;  // 0: empty
  uint8_t digest[kMd5DigestSize];
  uint8_t key[kImportDigestMemoCapacity];
};

thread_local Memo t_memo;

// Whether the two ranges hold the same bytes, 64 at a time (SSE2). The memo
// compares a file's whole import model on each of its sixty-odd checks, and
// an equality test needs none of the ordering work of memcmp.
bool SameBytes(const uint8_t* a, const uint8_t* b, uint32_t size) {
  auto lanes = [&](uint32_t at) {
    return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at)));
  };
  uint32_t i = 0;
  for (; size - i >= 64; i += 64) {
    const __m128i all = _mm_and_si128(_mm_and_si128(lanes(i), lanes(i + 16)),
                                      _mm_and_si128(lanes(i + 32), lanes(i + 48)));
    if (_mm_movemask_epi8(all) != 0xFFFF) return false;
  }
  for (; size - i >= 16; i += 16)
    if (_mm_movemask_epi8(lanes(i)) != 0xFFFF) return false;
  for (; i < size; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Hands every piece of image's key, in order, to visit(bytes, length), which
// answers false to stop. False when the pieces are not settled, the key would
// not fit, or visit stopped; else true and the key's length in *length.
template <typename Visit>
bool WalkKey(const PeImage* image, Visit visit, uint32_t* length) {
  if ((image->attempted1 & kImportPieces) != kImportPieces ||
      (image->attempted4 & kPieceMetadataRoot) == 0 || image->importDlls == nullptr ||
      image->importDescriptorCount < 1 || image->importDescriptorCount > kMaxImportDescriptors) {
    return false;
  }
  KeyHeader header;
  std::memset(&header, 0, sizeof header);
  header.image = image;
  header.fileObject = image->fileObject;
  header.handle = image->handle;
  header.fileSize = image->fileSize;
  header.cache = image->cache;
  header.width = image->width;
  header.importAttempted = image->attempted1 & kImportPieces;
  header.importSucceeded = image->succeeded1 & kImportPieces;
  header.clrAttempted = image->attempted4 & kClrPieces;
  header.clrSucceeded = image->succeeded4 & kClrPieces;
  header.metadataSignature = image->metadataRoot.signature;
  header.descriptorCount = image->importDescriptorCount;
  header.dlls = image->importDlls;

  const uint32_t dllCount = static_cast<uint32_t>(image->importDescriptorCount);
  uint32_t total = sizeof header + dllCount * sizeof(ImportDllRecord);
  if (total > kImportDigestMemoCapacity) return false;
  for (uint32_t d = 0; d < dllCount; ++d) {
    // A list whose building failed is built again by the next call, from
    // the file; its outcome is no part of the bytes here.
    const int32_t count = image->importDlls[d].functionCount;
    const ImportFunctionRecord* functions = image->importDlls[d].functions;
    if (count < 0 || count > kMaxImportThunks || (count > 0 && functions == nullptr)) return false;
    total += static_cast<uint32_t>(count) * sizeof(ImportFunctionRecord);
    if (total > kImportDigestMemoCapacity) return false;
  }

  if (!visit(&header, static_cast<uint32_t>(sizeof header))) return false;
  if (!visit(image->importDlls, dllCount * static_cast<uint32_t>(sizeof(ImportDllRecord)))) {
    return false;
  }
  for (uint32_t d = 0; d < dllCount; ++d) {
    const int32_t count = image->importDlls[d].functionCount;
    const ImportFunctionRecord* functions = image->importDlls[d].functions;
    if (count > 0 &&
        !visit(functions, static_cast<uint32_t>(count) * sizeof(ImportFunctionRecord))) {
      return false;
    }
  }
  *length = total;
  return true;
}

}  // namespace

int32_t RecallImportDigest(const PeImage* image, uint8_t digest[kMd5DigestSize]) {
  Memo& memo = t_memo;
  if (image == nullptr || digest == nullptr || memo.keyLength == 0) return 0;
  uint32_t at = 0;
  uint32_t length = 0;
  const bool same = WalkKey(
      image,
      [&](const void* bytes, uint32_t size) {
        if (size > memo.keyLength - at ||
            !SameBytes(memo.key + at, static_cast<const uint8_t*>(bytes), size)) {
          return false;
        }
        at += size;
        return true;
      },
      &length);
  if (!same || length != memo.keyLength) return 0;
  std::memcpy(digest, memo.digest, kMd5DigestSize);
  return 1;
}

void RememberImportDigest(const PeImage* image, const uint8_t digest[kMd5DigestSize]) {
  Memo& memo = t_memo;
  memo.keyLength = 0;
  if (image == nullptr || digest == nullptr) return;
  uint32_t at = 0;
  uint32_t length = 0;
  const bool kept = WalkKey(
      image,
      [&](const void* bytes, uint32_t size) {
        std::memcpy(memo.key + at, bytes, size);
        at += size;
        return true;
      },
      &length);
  if (!kept) return;
  std::memcpy(memo.digest, digest, kMd5DigestSize);
  memo.keyLength = length;
}
