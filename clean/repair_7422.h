// In-place repair of a file infected by the infector of detection 7422, on a
// handle opened for reading and writing.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"

// 1 once the moved entry-point bytes are back and the length of the body to
// remove was accepted; 0 otherwise (a failure before the write-back leaves
// the file untouched).
int32_t RepairInfector7422(int32_t handle, FileWrapObject* object);
