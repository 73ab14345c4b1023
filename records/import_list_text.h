// The ImportListText: the canonical text of an image's import directory that
// the import digest check digests. In import-descriptor order, and within
// each DLL in thunk order, one entry per imported function: the DLL's name
// with its extension, a dot, the function's name field, both with the letters
// A to Z lower-cased and every other byte (0x80 and above included) kept.
// Entries are joined by single commas:
//
//   kernel32.dll.getprocaddress,kernel32.dll.loadlibrarya
//
// The text lives in a buffer of kImportTextBufferSize bytes and never
// reaches kImportTextLimit bytes; it carries no terminator.
#pragma once

#include <cstdint>

struct PeImage;

inline constexpr uint32_t kImportTextBufferSize = 65536;
// The buffer size minus 2: a text of this length is never produced.
inline constexpr int32_t kImportTextLimit = 65534;
// Images with more import descriptors than this are not judged by their text.
inline constexpr int32_t kImportTextMaxDlls = 100;

// The first two rules of the check: the number of DLLs whose functions form
// the text, 1 to kImportTextMaxDlls; 0 for a managed image and for a
// descriptor count outside that range (a failed descriptor parse counts 0).
[[nodiscard]] int32_t ImportListDllCount(PeImage* image);

// Writes the text of DLLs 0 to dllCount - 1 into text, which holds
// kImportTextBufferSize bytes, and its length to *length.
//
// An entry that cannot start because the comma, the prefix and one more byte
// would not stay below kImportTextLimit is skipped with the rest of its DLL,
// and the next DLL is tried with its own prefix. A text that reaches
// kImportTextLimit while a name is being copied is a failure (0), even when
// the name was complete. A DLL or function record that cannot be fetched is
// a failure too. A DLL without functions contributes nothing, so the text may
// be empty.
[[nodiscard]] int32_t BuildImportListText(PeImage* image, int32_t dllCount, uint8_t* text,
                                          int32_t* length);
