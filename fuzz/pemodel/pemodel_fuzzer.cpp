// Builds the PE image model of any bytes the way an engine does (its own
// BlockCache and PeImage over the file) and asks for every piece: headers,
// directories, the section table and roles, the entry bytes and overlay, the
// three import layers and the CLR root, once read as PE32 and once as PE32+.
// Every answer must stay within its bounds, and once the image and the cache
// are released nothing the model took may still be allocated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pemodel/pe_model.h"
#include "platform/zezavivo/zezavivo_test.h"
#include "tests/support/memory_file.h"

namespace {

// A broken rule ends the run with abort, so the fuzzer keeps the input that caused it; the text on
// stderr tells which rule it was.
void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "model invariant broken: %s\n", what);
  std::abort();
}

// strnlen stops at the field's size and returns that size when it meets no zero byte, so an
// unterminated 9-byte field gives 9 < 9 and fails without being read past its end.
bool Terminated(const char* field, size_t size) { return strnlen(field, size) < size; }

// Answers cast to void are asked for only to run their code over the input; the others are also
// held to a range. Output structures start uninitialised, so they are looked at only after a call
// reports success.
void ForceEveryPiece(PeImage* image, int32_t fileSize) {
  PeDosHeader dos;
  PeFileHeader fileHeader;
  PeOptionalHeader32 optional32;
  PeOptionalHeader64 optional64;
  PeOptionalHeader32 view;
  (void)ImageDosHeaderOffset(image);
  (void)ImageDosHeader(image, &dos);
  (void)ImageNtHeadersOffset(image);
  (void)ImageFileHeader(image, &fileHeader);
  (void)ImageOptionalHeader32(image, &optional32);
  (void)ImageOptionalHeader64(image, &optional64);
  (void)ImageOptionalHeaderView(image, &view);
  (void)ImageEntryPointRva(image);
  const int32_t directories = ImageDirectoryCount(image);
  Require(directories >= 0 && directories <= 16, "directory count");
  // Index 16 is one past the largest count accepted above, so at least one request is out of range
  // for every image.
  for (int32_t d = 0; d < 17; ++d) {
    PeDataDirectory pair;
    (void)ImageDirectory(image, d, &pair);
    (void)ImageDirectoryOffset(image, d, &pair);
  }

  const int32_t sections = ImageSectionCount(image);
  // A table that fails to load counts as 0 sections, which leaves only negative indexes acceptable
  // in the checks below.
  const int32_t loaded = LoadImageSectionTable(image) ? image->sectionCount : 0;
  if (ComputeSectionRoles(image)) {
    for (int32_t role : image->sectionRoles) Require(role >= -1 && role < loaded, "role index");
  }
  // Both ends lie outside a short table: with 2 sections the indexes are -1, 0, 1 and 2. With 10
  // sections the loop stops at 4, to bound the work.
  for (int32_t i = -1; i <= (sections < 4 ? sections : 4); ++i) {
    PeSectionHeader header;
    char name[9];
    int32_t offset = -1;
    if (ImageSection(image, i, &header, name, &offset)) Require(name[8] == 0, "section name");
  }
  for (int32_t r = -1; r <= kSectionRoleCount; ++r) {
    PeSectionHeader header;
    char name[9];
    int32_t index = -1;
    int32_t offset = -1;
    if (ImageSectionByRole(image, r, &header, &index, name, &offset)) {
      Require(index >= 0 && index < loaded, "role section");
      Require(name[8] == 0, "role section name");
    }
  }
  for (uint32_t rva : {0u, 0x80u, 0x1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    // The starting value of -2 passes the check below, so a call that leaves the index untouched
    // is accepted.
    int32_t index = -2;
    (void)ImageMapRva(image, rva, 1, &index);
    Require(index >= -2 && index < loaded, "mapped section index");
  }
  const int32_t overlay = ImageOverlayOffset(image);
  Require(overlay == -1 || (overlay >= 0 && overlay <= fileSize), "overlay offset");
  (void)ImageEntryPointOffset(image);
  uint8_t entry[kEntryBytesSize];
  int32_t count = kEntryBytesSize;
  if (ImageEntryBytes(image, entry, &count)) Require(count >= 0 && count <= kEntryBytesSize, "entry bytes");

  const int32_t dlls = ImportDescriptorCount(image);
  Require(dlls >= 0 && dlls <= kMaxImportDescriptors, "descriptor count");
  for (int32_t d = 0; d < dlls; ++d) {
    ImportDllName dll;
    ImportDescriptor descriptor;
    // A counted descriptor may still be refused here, but every function counted for an accepted
    // one must be retrievable.
    if (!GetImportDll(image, d, &dll, &descriptor)) continue;
    Require(Terminated(dll.name, sizeof dll.name), "DLL name");
    const int32_t functions = ImportFunctionCount(image, d);
    Require(functions >= 0 && functions <= kMaxImportThunks, "function count");
    for (int32_t f = 0; f < functions; ++f) {
      ImportFunctionRecord record;
      Require(GetImportFunction(image, f, d, &record, nullptr, nullptr) == 1, "listed function");
      Require(Terminated(record.name, sizeof record.name), "function name");
    }
  }

  ClrHeader clr;
  (void)ClrHeaderOffset(image);
  (void)GetClrHeader(image, &clr);
  (void)MetadataRootOffset(image);
  MetadataRootSummary root;
  if (GetMetadataRoot(image, &root)) Require(Terminated(root.version, sizeof root.version), "version");
  (void)IsManagedImage(image);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;  // bounded work per input
  static vxtest::MemoryFile file;
  file.Assign(data, size);
  const int32_t live = ZvTestLiveAllocations();
  for (uint32_t width : {1u, 2u}) {
    BlockCache cache{};
    PeImage image{};
    ResetPeImage(&image);
    // Setup has to succeed for any input, even an empty one. The image is given the cache, so the
    // cache is set up first and released last.
    if (!InitBlockCache(&cache, file.object(), file.handle(), file.size(), 4096, 10)) std::abort();
    if (!InitPeImage(&image, file.object(), file.handle(), file.size(), &cache, width)) std::abort();
    ForceEveryPiece(&image, file.size());
    (void)ReleasePeImage(&image);
    (void)ReleaseBlockCache(&cache);
  }
  // Compared once after both widths, so a block kept by either pass shows up.
  Require(ZvTestLiveAllocations() == live, "nothing stays allocated");
  return 0;
}
