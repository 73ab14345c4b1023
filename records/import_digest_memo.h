// The digest of the last ImportListText computed on this thread, so that the
// seventy import-digest checks of one file build the text and hash it once.
//
// The memo is keyed by everything the text is made of, not by where the image
// lives: the image's address and file, the flag bits and counts of the import
// and CLR pieces, the bytes of every DLL record and of every function record.
// Once those pieces are settled (attempted, and every DLL's function list
// built), the model answers the text's accessors from exactly these bytes
// without reading the file, so equal keys mean equal texts. A later PeImage
// at the same address, or one built anew over the same memory, that differs
// in any of them misses and is digested afresh. The memo is thread-local:
// another thread never sees it, and the engine's threads need no lock.
#pragma once

#include <cstdint>

#include "records/md5.h"

struct PeImage;

// Room for the key: the header, 50 bytes per DLL and 56 per function. An
// image whose key does not fit is digested on every call.
inline constexpr uint32_t kImportDigestMemoCapacity = 32768;

// 1 and the digest when this thread's memo holds the key of image as it is
// now; else 0.
[[nodiscard]] int32_t RecallImportDigest(const PeImage* image, uint8_t digest[kMd5DigestSize]);
// Keeps digest under the key of image as it is now, when its pieces are
// settled and the key fits; otherwise forgets what the memo held.
void RememberImportDigest(const PeImage* image, const uint8_t digest[kMd5DigestSize]);
