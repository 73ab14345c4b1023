// FileSdkLib's two entry points, for code that links the library directly
// instead of loading it (tests, benchmarks). The module itself resolves them
// by name at start-up.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"

extern "C" {
// Writes a new object's address through object; non-zero on success.
int32_t CreateFileWrapObject(FileWrapObject** object);
// Handles opened through the object stay open: they belong to the process.
void DeleteFileWrapObject(FileWrapObject* object);
}
