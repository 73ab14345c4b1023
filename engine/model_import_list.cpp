// The info keys of the import digest check: the image's ImportListText and
// its MD5, so that digest table rows can be authored from real samples.
//
//   import_list_text  the text exactly as the check digests it; null where
//                     the check ends before it has a text (a managed image, a
//                     descriptor count outside 1 to 100, a record that cannot
//                     be fetched, a text that reaches the length limit)
//   import_list_md5   its digest as 32 lower-case hexadecimal digits, in
//                     emitted byte order; null with the text
#include <cstdio>
#include <string>
#include <vector>

#include "engine/model_json.h"
#include "records/import_list_text.h"
#include "records/md5.h"

namespace modeljson {

void AddImportListKeys(PeImage* image, JsonObject& out) {
  std::vector<uint8_t> text(kImportTextBufferSize, 0);
  int32_t length = 0;
  const int32_t dllCount = ImportListDllCount(image);
  if (dllCount == 0 || !BuildImportListText(image, dllCount, text.data(), &length)) {
    out.Null("import_list_text").Null("import_list_md5");
    return;
  }
  uint8_t digest[kMd5DigestSize];
  Md5(text.data(), static_cast<uint32_t>(length), digest);
  char hex[2 * kMd5DigestSize + 1];
  for (uint32_t i = 0; i < kMd5DigestSize; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  out.Str("import_list_text", std::string(text.begin(), text.begin() + length));
  out.Str("import_list_md5", hex);
}

}  // namespace modeljson
