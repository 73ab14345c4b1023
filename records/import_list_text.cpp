#include "records/import_list_text.h"

#include "pemodel/pe_clr.h"
#include "pemodel/pe_imports.h"

namespace {

// The letters A to Z only; every other byte, 0x80 and above included, is kept.
inline uint8_t FoldCase(uint8_t byte) {
  return (byte >= 0x41 && byte <= 0x5A) ? static_cast<uint8_t>(byte + 0x20) : byte;
}

// A name field holds at most 29 bytes and its terminator. The field of a
// record copied from an engine-built image is read no further than that even
// when its terminator is missing.
inline constexpr int32_t kNameBytesMax = static_cast<int32_t>(kImportNameSize) - 1;

}  // namespace

int32_t ImportListDllCount(PeImage* image) {
  if (image == nullptr) return 0;
  if (IsManagedImage(image) == 1) return 0;
  int32_t count = ImportDescriptorCount(image);
  if (count < 1 || count > kImportTextMaxDlls) return 0;
  return count;
}

int32_t BuildImportListText(PeImage* image, int32_t dllCount, uint8_t* text, int32_t* length) {
  if (image == nullptr || text == nullptr || length == nullptr) return 0;
  int32_t used = 0;
  // The text stays below kImportTextLimit = kImportTextBufferSize - 2: an
  // entry starts only when its comma, its prefix and one byte of name fit
  // below the limit, and a name is copied only while the text is below it,
  // so no write goes past text[kImportTextLimit - 1].
  for (int32_t dll = 0; dll < dllCount && used < kImportTextLimit; ++dll) {
    ImportDllName dllName = {};
    if (!GetImportDll(image, dll, &dllName, nullptr)) return 0;

    uint8_t prefix[kImportNameSize + 1] = {};
    int32_t prefixLength = 0;
    while (prefixLength < kNameBytesMax && dllName.name[prefixLength] != 0) {
      prefix[prefixLength] = FoldCase(static_cast<uint8_t>(dllName.name[prefixLength]));
      ++prefixLength;
    }
    prefix[prefixLength++] = '.';

    int32_t functionCount = ImportFunctionCount(image, dll);
    for (int32_t function = 0;
         function < functionCount && used + prefixLength + 1 < kImportTextLimit; ++function) {
      ImportFunctionRecord record = {};
      if (!GetImportFunction(image, function, dll, &record, nullptr, nullptr)) return 0;
      if (used > 0) text[used++] = ',';
      for (int32_t i = 0; i < prefixLength; ++i) text[used++] = prefix[i];
      for (int32_t i = 0; i < kNameBytesMax && record.name[i] != 0 && used < kImportTextLimit;
           ++i) {
        text[used++] = FoldCase(static_cast<uint8_t>(record.name[i]));
      }
      if (used >= kImportTextLimit) return 0;
    }
  }
  *length = used;
  return 1;
}
