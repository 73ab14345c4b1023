// The published PE checksum, computed over a file through its handle and
// stored in the optional header's CheckSum field.
#pragma once

#include <cstdint>

#include "frame/file_wrap.h"

// The 16-bit one's-complement sum of the file's little-endian words (an odd
// last byte as the low byte of a word), the CheckSum field counted as 0, plus
// the file length. Stored when the file has a "PE\0\0" signature; 1 when the
// new value was written. When the file cannot be read to its end the field is
// left at 0; when the field cannot be read or cleared nothing is changed.
int32_t WritePeChecksum(FileWrapObject* object, int32_t handle);

