// The import digest check over a digest table of the caller's choice, so that
// the whole check can be run against a table other than the built-in one.
#pragma once

#include <cstdint>
#include <span>

#include "frame/file_wrap.h"
#include "records/import_digest_table.h"

struct PeImage;

// ImportDigestCheck with the three arguments it reads and the table it looks
// the digest up in: 1 when the image's ImportListText digest has a row under
// detectionId whose report flag is 1, else 0.
[[nodiscard]] int32_t RunImportDigestCheck(FileWrapObject* object, PeImage* image,
                                           uint32_t detectionId,
                                           std::span<const ImportDigestEntry> table);
