// The import layers: the descriptors, each DLL's name and each DLL's
// functions, built one layer at a time.
#pragma once

#include <cstdint>

#include "pemodel/pe_image.h"

inline constexpr int32_t kMaxImportDescriptors = VORIDEV1_MAX_IMPORT_DESCRIPTORS;
inline constexpr int32_t kMaxImportThunks = VORIDEV1_MAX_IMPORT_THUNKS;

[[nodiscard]] int32_t LoadImportDescriptors(PeImage* image);
[[nodiscard]] int32_t ImportDescriptorCount(PeImage* image);
[[nodiscard]] int32_t LoadImportDlls(PeImage* image);
// 0 from the first call on an empty thunk list, 1 from later ones.
[[nodiscard]] int32_t LoadImportFunctions(PeImage* image, int32_t dll);
[[nodiscard]] int32_t ImportFunctionCount(PeImage* image, int32_t dll);
[[nodiscard]] int32_t GetImportDll(PeImage* image, int32_t dll, ImportDllName* out,
                                   ImportDescriptor* descriptor);
[[nodiscard]] int32_t GetImportFunction(PeImage* image, int32_t function, int32_t dll,
                                        ImportFunctionRecord* out, ImportDllName* dllName,
                                        ImportDescriptor* descriptor);

namespace pemodel {
// Frees the import arrays (each DLL's function array included) and sets their
// pointers to null, for ReleasePeImage.
void ReleaseImports(PeImage* image);
}  // namespace pemodel
