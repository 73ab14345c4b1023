// The import digest check of the seventy import-list records: the MD5 digest
// of the image's ImportListText, looked up with the record's id.
#include "records/import_digest_check.h"

#include "frame/platform.h"
#include "records/checks.h"
#include "records/import_digest_memo.h"
#include "records/import_list_text.h"
#include "records/md5.h"

namespace {

// The digest of the image's text, built and hashed in a buffer taken for this
// call and released on every path.
bool DigestImportText(FileWrapObject* object, PeImage* image, int32_t dllCount,
                      uint8_t digest[kMd5DigestSize]) {
  uint8_t* text = static_cast<uint8_t*>(PlatAllocZeroed(kImportTextBufferSize, 1));
  if (text == nullptr) return false;
  int32_t length = 0;
  if (!BuildImportListText(image, dllCount, text, &length)) {
    PlatFree(text);
    return false;
  }
  Md5Hasher hasher = {nullptr};
  if (!hasher.Bind(object)) {
    PlatFree(text);
    return false;
  }
  const int32_t digested = hasher.DigestOfBuffer(text, static_cast<uint32_t>(length), digest);
  PlatFree(text);
  hasher.Unbind();
  return digested != 0;
}

}  // namespace

int32_t RunImportDigestCheck(FileWrapObject* object, PeImage* image, uint32_t detectionId,
                             std::span<const ImportDigestEntry> table) {
  int32_t dllCount = ImportListDllCount(image);
  if (dllCount == 0) return 0;

  // The other checks of this file on this image find the digest in the memo;
  // the hasher would refuse a null object, so the memo answers only with one.
  uint8_t digest[kMd5DigestSize] = {};
  if (object == nullptr || !RecallImportDigest(image, digest)) {
    if (!DigestImportText(object, image, dllCount, digest)) return 0;
    RememberImportDigest(image, digest);
  }
  return LookupImportDigest(table, detectionId, digest);
}

int32_t ImportDigestCheck(RECORD_CHECK_PARAMETERS) {
  return RunImportDigestCheck(object, image, detectionId, ImportDigestTable());
}
