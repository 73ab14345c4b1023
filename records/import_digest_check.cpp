// The import digest check of the seventy import-list records: the MD5 digest
// of the image's ImportListText, looked up with the record's id.
#include "records/import_digest_check.h"

#include "frame/observer.h"
#include "frame/platform.h"
#include "records/checks.h"
#include "records/import_digest_memo.h"
#include "records/import_list_text.h"
#include "records/md5.h"

// The stages of the check, as an explanation reads them.
enum class DigestStage : uint8_t { kDllCount, kText, kNoRow, kSilentRow, kRow, kCount };
template <>
struct observe::StageRules<DigestStage> {
  static constexpr const char* kRule = "import digest";
  static constexpr observe::StageRow<DigestStage> kRows[] = {
      {DigestStage::kDllCount, "import list",
       "no import text: a managed image, or none or more than 100 import descriptors"},
      {DigestStage::kText, "import text", "the import text of {dlls} DLLs cannot be built"},
      {DigestStage::kNoRow, "digest lookup",
       "import text: {dlls} DLLs, digest {digest}, no row of the table for {id}"},
      {DigestStage::kSilentRow, "digest lookup",
       "import text: {dlls} DLLs, digest {digest}, row {row} of the table, whose report flag is 0"},
      {DigestStage::kRow, "digest lookup",
       "import text: {dlls} DLLs, digest {digest}, row {row} of the table"},
  };
};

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
  using observe::Digest;
  using observe::Number;
  const VerdictObserver* observer = CurrentObserver();
  int32_t dllCount = ImportListDllCount(image);
  if (dllCount == 0) {
    Note<DigestStage::kDllCount>(observer, false);
    return 0;
  }
  const uint32_t dlls = static_cast<uint32_t>(dllCount);

  // The other checks of this file on this image find the digest in the memo;
  // the hasher would refuse a null object, so the memo answers only with one.
  uint8_t digest[kMd5DigestSize] = {};
  if (object == nullptr || !RecallImportDigest(image, digest)) {
    if (!DigestImportText(object, image, dllCount, digest)) {
      Note<DigestStage::kText>(observer, false, Number(dlls));
      return 0;
    }
    RememberImportDigest(image, digest);
  }
  const ImportDigestEntry* row = FindImportDigestRow(table, detectionId, digest);
  if (!row) {
    Note<DigestStage::kNoRow>(observer, false, Number(dlls), Digest(digest, kMd5DigestSize),
                              Number(detectionId));
    return 0;
  }
  const uint32_t rowNumber = static_cast<uint32_t>(row - table.data()) + 1;
  if (row->report != 1) {
    Note<DigestStage::kSilentRow>(observer, false, Number(dlls), Digest(digest, kMd5DigestSize),
                                  Number(rowNumber));
    return 0;
  }
  Note<DigestStage::kRow>(observer, true, Number(dlls), Digest(digest, kMd5DigestSize),
                          Number(rowNumber));
  return 1;
}

// Seventy calls a file: the check inlines its body whole.
[[gnu::flatten]] int32_t ImportDigestCheck(RECORD_CHECK_PARAMETERS) {
  return RunImportDigestCheck(object, image, detectionId, ImportDigestTable());
}
