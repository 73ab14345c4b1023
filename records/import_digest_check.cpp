// The import digest check of the seventy import-list records: the MD5 digest
// of the image's ImportListText, looked up with the record's id.
#include "records/import_digest_check.h"

#include "frame/platform.h"
#include "records/checks.h"
#include "records/import_list_text.h"
#include "records/md5.h"

int32_t RunImportDigestCheck(FileWrapObject* object, PeImage* image, uint32_t detectionId,
                             std::span<const ImportDigestEntry> table) {
  int32_t dllCount = ImportListDllCount(image);
  if (dllCount == 0) return 0;

  // The text buffer is taken here and released on every path below.
  uint8_t* text = static_cast<uint8_t*>(PlatAllocZeroed(kImportTextBufferSize, 1));
  if (text == nullptr) return 0;
  int32_t length = 0;
  if (!BuildImportListText(image, dllCount, text, &length)) {
    PlatFree(text);
    return 0;
  }

  Md5Hasher hasher = {nullptr};
  if (!hasher.Bind(object)) {
    PlatFree(text);
    return 0;
  }
  uint8_t digest[kMd5DigestSize] = {};
  int32_t digested = hasher.DigestOfBuffer(text, static_cast<uint32_t>(length), digest);
  PlatFree(text);
  hasher.Unbind();
  if (!digested) return 0;

  return LookupImportDigest(table, detectionId, digest);
}

int32_t ImportDigestCheck(RECORD_CHECK_PARAMETERS) {
  return RunImportDigestCheck(object, image, detectionId, ImportDigestTable());
}
