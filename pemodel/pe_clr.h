// The CLR header and the summary of the metadata root of a managed image.
#pragma once

#include <cstdint>

#include "pemodel/pe_image.h"

[[nodiscard]] int32_t ClrHeaderOffset(PeImage* image);
[[nodiscard]] int32_t GetClrHeader(PeImage* image, ClrHeader* out);
[[nodiscard]] int32_t MetadataRootOffset(PeImage* image);
[[nodiscard]] int32_t GetMetadataRoot(PeImage* image, MetadataRootSummary* out);
[[nodiscard]] int32_t IsManagedImage(PeImage* image);
