// The import layers: descriptors, one record per DLL, and each DLL's
// function list, built on first use and kept until the image is released.
#include "pemodel/pe_imports.h"

#include <cstdio>
#include <cstring>

#include "frame/le.h"
#include "frame/platform.h"
#include "pemodel/pe_piece.h"
#include "pemodel/pe_sections.h"

using namespace pemodel;

namespace {

// Turns the import directory into three cached layers: a copy of the descriptor array, one record
// per DLL with its name, and one function array per DLL. A request for an upper layer first loads
// the layers below it, so callers may start anywhere. The first two layers follow the attempted
// and succeeded bits; a function list has no bit and uses a functionCount of -1 for "not built".
// The arrays come from PlatAlloc, belong to the image and last until ReleaseImports.
constexpr uint32_t kDescriptorSize = sizeof(ImportDescriptor);
constexpr uint32_t kNameBytes = kImportNameSize - 1;  // 29
// The hint takes 2 bytes, the longest name kept 29, and the last byte is forced to zero: 2 + 29 +
// 1 = 32.
constexpr uint32_t kHintNameRead = 32;
constexpr uint32_t kHintNameMinimum = 4;

bool LoadDescriptors(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceImportDescriptors);
  if (state >= 0) return state == 1;
  const int32_t start = ImageDirectoryOffset(image, VORIDEV1_DIRECTORY_IMPORT, nullptr);
  // ImageDirectoryOffset answers 0 both for a missing directory and for one that no section maps,
  // so 0 means failure here, not the start of the file.
  if (start <= 0) return false;

  int32_t count = 0;
  // The first entry without a name, or with both thunk fields zero, ends the list; it need not be
  // all zero. Without such an entry the list is cut at kMaxImportDescriptors. An unreadable entry
  // before the end fails the whole piece.
  for (; count < kMaxImportDescriptors; ++count) {
    uint8_t raw[kDescriptorSize];
    const int32_t at = OffsetAdd(start, static_cast<uint32_t>(count) * kDescriptorSize);
    if (!ReadExact(image, at, raw, sizeof raw)) return false;
    const uint32_t originalFirstThunk = LoadU32(raw + 0);
    const uint32_t name = LoadU32(raw + 12);
    const uint32_t firstThunk = LoadU32(raw + 16);
    if (name == 0 || (originalFirstThunk == 0 && firstThunk == 0)) break;
  }
  // An empty list is a success with count 0 and a null array; LoadDlls then fails on it.
  if (count == 0) {
    image->importDescriptors = nullptr;
  } else {
    const uint32_t bytes = static_cast<uint32_t>(count) * kDescriptorSize;
    auto* descriptors = static_cast<ImportDescriptor*>(PlatAlloc(bytes));
    if (!descriptors) return false;
    if (!ReadExact(image, start, descriptors, bytes)) {
      PlatFree(descriptors);
      return false;
    }
    image->importDescriptors = descriptors;
  }
  image->importDescriptorCount = count;
  return Succeed(&image->succeeded1, kPieceImportDescriptors);
}

// All or nothing: one DLL name that cannot be mapped or read drops the records of all DLLs, and
// the attempted bit makes that failure final.
bool LoadDlls(PeImage* image) {
  int32_t state = BeginPiece(&image->attempted1, &image->succeeded1, kPieceImportDlls);
  if (state >= 0) return state == 1;
  if (!LoadDescriptors(image) || image->importDescriptorCount <= 0) return false;
  const int32_t n = image->importDescriptorCount;
  auto* dlls =
      static_cast<ImportDllRecord*>(PlatAlloc(static_cast<uint32_t>(n) * sizeof(ImportDllRecord)));
  if (!dlls) return false;
  for (int32_t i = 0; i < n; ++i) {
    const uint32_t nameRva = image->importDescriptors[i].Name;
    const int32_t nameOffset = ImageRvaToOffset(image, nameRva);
    char name[kImportNameSize] = {};
    // Asking for 29 bytes of a 30-byte buffer leaves the last one zero, so the name is terminated
    // even when it is cut. Fewer bytes are accepted as long as there is at least one.
    const int32_t got = nameOffset == -1 ? -1 : ReadCached(image->cache, nameOffset, name, kNameBytes);
    if (got <= 0) {
      PlatFree(dlls);
      return false;
    }
    // got <= 29. A zero inside the bytes ends the name earlier; the rest of
    // the field stays zero.
    const uint32_t length = static_cast<uint32_t>(strnlen(name, static_cast<uint32_t>(got)));
    std::memset(name + length, 0, sizeof name - length);
    ImportDllRecord record;
    std::memset(&record, 0, sizeof record);
    record.index = i;
    record.nameRva = nameRva;
    record.nameOffset = nameOffset;
    std::memcpy(record.name, name, sizeof name);
    // -1 tells BuildFunctions that the list is still to be built; 0 would mean a finished, empty
    // list.
    record.functionCount = -1;
    record.functions = nullptr;
    std::memcpy(&dlls[i], &record, sizeof record);
  }
  // Attached only when each record is complete, since ReleaseImports walks all
  // importDescriptorCount records and frees their function pointers.
  image->importDlls = dlls;
  return Succeed(&image->succeeded1, kPieceImportDlls);
}

// The load comes first because the upper bound for the index is known only after it.
bool DllReady(PeImage* image, int32_t dll) {
  return LoadDlls(image) && image->importDescriptorCount > 0 && dll >= 0 &&
         dll < image->importDescriptorCount;
}

// A thunk of `size` (4 or 8) bytes; false on a short read.
bool ReadThunk(PeImage* image, int32_t offset, uint32_t size, uint64_t* value) {
  uint8_t raw[8] = {};
  if (!ReadExact(image, offset, raw, size)) return false;
  *value = size == 4 ? LoadU32(raw) : LoadU64(raw);
  return true;
}

// Fills one function record from thunk j; false when the array must go.
bool FillFunction(PeImage* image, uint32_t thunkSize, int32_t j, int32_t walked, uint64_t thunk,
                  ImportFunctionRecord* out) {
  out->index = j;
  out->thunkOffset = walked;
  out->thunkValue = static_cast<uint32_t>(thunk);
  // The top bit of the thunk, bit 31 or bit 63 by width, marks an import by ordinal. The 32-bit
  // thunk 0x80000010 has it set; 0x00002010 is the RVA of a hint and name.
  const bool byOrdinal = thunkSize == 4 ? (thunk & 0x80000000u) != 0 : (thunk >> 63) != 0;
  if (byOrdinal) {
    // The runtime's text: all 32 bits of a 32-bit thunk, flag included
    // ("80000010"); the low 32 bits of a 64-bit thunk, blank-padded to 16.
    if (thunkSize == 4) {
      std::snprintf(out->name, sizeof out->name, "%08x", static_cast<uint32_t>(thunk));
    } else {
      std::snprintf(out->name, sizeof out->name, "%16x", static_cast<uint32_t>(thunk));
    }
    out->hintNameOffset = -1;
    out->hint = 0;
    return true;
  }
  const int32_t hintName = ImageRvaToOffset(image, static_cast<uint32_t>(thunk));
  // One name that cannot be mapped or read makes BuildFunctions discard the whole list, not just
  // this function.
  if (hintName == -1) return false;
  uint8_t entry[kHintNameRead] = {};
  const int32_t got = ReadCached(image->cache, hintName, entry, sizeof entry);
  if (got < static_cast<int32_t>(kHintNameMinimum)) return false;
  entry[sizeof entry - 1] = 0;
  out->hint = LoadU16(entry);
  uint32_t length = 0;
  while (length < kNameBytes && entry[2 + length] != 0) ++length;
  // A longer name is cut to 29 characters, which puts the closing zero at name[29].
  std::memcpy(out->name, entry + 2, length);
  out->name[length] = 0;
  out->hintNameOffset = hintName;
  return true;
}

// Builds the function list of DLL d (the rules of LoadImportFunctions).
int32_t BuildFunctions(PeImage* image, int32_t d) {
  ImportDllRecord* record = &image->importDlls[d];
  // A stored count of 0 also answers 1 here, although the call that found the list empty answered
  // 0.
  if (record->functionCount != -1) return 1;
  const ImportDescriptor& descriptor = image->importDescriptors[d];
  const uint32_t thunkSize = image->width == 1 ? 4 : 8;
  // The lookup table is preferred because its entries still lead to names when the address table
  // has been bound to real addresses.
  const bool lookupTable = descriptor.OriginalFirstThunk != 0;
  const int32_t walkedStart =
      ImageRvaToOffset(image, lookupTable ? descriptor.OriginalFirstThunk : descriptor.FirstThunk);
  if (walkedStart == -1) return 0;  // count stays -1: tried again later
  const int32_t iatStart = lookupTable ? ImageRvaToOffset(image, descriptor.FirstThunk) : walkedStart;
  // When FirstThunk cannot be mapped, the IAT fields are filled from the walked table instead.
  const bool iatSeparate = lookupTable && iatStart != -1;

  int32_t count = 0;
  // The first walk only counts, so that the array can be allocated in one piece. With 8-byte
  // thunks, entry 3 is read at walkedStart + 24. A failed read leaves functionCount at -1, and the
  // next call walks again.
  for (; count < kMaxImportThunks; ++count) {
    uint64_t thunk = 0;
    if (!ReadThunk(image, OffsetAdd(walkedStart, static_cast<uint32_t>(count) * thunkSize),
                   thunkSize, &thunk)) {
      return 0;
    }
    if (thunk == 0) break;
  }
  if (count == 0) {
    record->functionCount = 0;
    record->functions = nullptr;
    return 0;
  }

  auto* functions = static_cast<ImportFunctionRecord*>(
      PlatAlloc(static_cast<uint32_t>(count) * sizeof(ImportFunctionRecord)));
  if (!functions) return 0;
  int32_t walked = walkedStart;
  int32_t iat = iatStart;
  for (int32_t j = 0; j < count; ++j) {
    ImportFunctionRecord* out = &functions[j];
    std::memset(out, 0, sizeof *out);
    uint64_t thunk = 0;
    if (!ReadThunk(image, walked, thunkSize, &thunk)) {
      PlatFree(functions);
      return 0;
    }
    if (!iatSeparate) {
      out->iatOffset = walked;
      out->iatValue = static_cast<uint32_t>(thunk);
    } else {
      uint64_t entry = 0;
      if (ReadThunk(image, iat, thunkSize, &entry)) {
        out->iatOffset = iat;
        out->iatValue = static_cast<uint32_t>(entry);
      } else {
        // An unreadable IAT entry marks only this function; the list itself goes on.
        out->iatOffset = -1;
        out->iatValue = 0xFFFFFFFF;
      }
    }
    iat = OffsetAdd(iat, thunkSize);
    if (!FillFunction(image, thunkSize, j, walked, thunk, out)) {
      PlatFree(functions);
      return 0;
    }
    walked = OffsetAdd(walked, thunkSize);
  }
  record->functions = functions;
  record->functionCount = count;
  return 1;
}

}  // namespace

namespace pemodel {

// Must run before ResetPeImage, because importDescriptorCount gives the length of the DLL array.
// The function arrays go first, as their pointers live in that array.
void ReleaseImports(PeImage* image) {
  PlatFree(image->importDescriptors);
  image->importDescriptors = nullptr;
  if (image->importDlls) {
    for (int32_t i = 0; i < image->importDescriptorCount; ++i) {
      PlatFree(image->importDlls[i].functions);
      image->importDlls[i].functions = nullptr;
    }
    PlatFree(image->importDlls);
    image->importDlls = nullptr;
  }
}

}  // namespace pemodel

int32_t LoadImportDescriptors(PeImage* image) { return image && LoadDescriptors(image) ? 1 : 0; }

// 0 stands for an empty list as well as for a failed load; LoadImportDescriptors tells the two
// apart.
int32_t ImportDescriptorCount(PeImage* image) {
  return image && LoadDescriptors(image) ? image->importDescriptorCount : 0;
}

int32_t LoadImportDlls(PeImage* image) { return image && LoadDlls(image) ? 1 : 0; }

int32_t LoadImportFunctions(PeImage* image, int32_t dll) {
  if (!image || !DllReady(image, dll)) return 0;
  return BuildFunctions(image, dll);
}

int32_t ImportFunctionCount(PeImage* image, int32_t dll) {
  if (!LoadImportFunctions(image, dll)) {
    // An empty list answers 0 from its first build and 1 later; either way
    // its count is 0.
    return 0;
  }
  return image->importDlls[dll].functionCount;
}

int32_t GetImportDll(PeImage* image, int32_t dll, ImportDllName* out, ImportDescriptor* descriptor) {
  if (!image || !DllReady(image, dll)) return 0;
  // LoadDlls can answer from its own cached bit without asking for the descriptors, so they are
  // requested separately.
  if (descriptor && !LoadDescriptors(image)) return 0;
  // Copies the leading bytes of the record, so ImportDllName has to match the start of
  // ImportDllRecord.
  if (out) std::memcpy(out, &image->importDlls[dll], sizeof *out);
  if (descriptor) *descriptor = image->importDescriptors[dll];
  return 1;
}

int32_t GetImportFunction(PeImage* image, int32_t function, int32_t dll, ImportFunctionRecord* out,
                          ImportDllName* dllName, ImportDescriptor* descriptor) {
  if (!out || !LoadImportFunctions(image, dll)) return 0;
  const ImportDllRecord& record = image->importDlls[dll];
  // LoadImportFunctions may answer 1 for an empty list whose array is null; the count of 0 then
  // rejects every index before the array is touched.
  if (function < 0 || function >= record.functionCount) return 0;
  *out = record.functions[function];
  if (dllName) std::memcpy(dllName, &record, sizeof *dllName);
  if (descriptor) *descriptor = image->importDescriptors[dll];
  return 1;
}
