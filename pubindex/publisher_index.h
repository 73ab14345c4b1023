// The publisher index file loaded at start-up.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"

// 1 when the index at path was loaded through object, 0 otherwise.
int32_t LoadPublisherIndex(const char* path, FileWrapObject* object);
// Releases everything of the loaded index; safe when nothing is loaded.
void FreePublisherIndex();
