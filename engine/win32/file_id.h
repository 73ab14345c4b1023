// A file's or folder's identity on Windows, as device and inode are on POSIX:
// the volume serial number and the file index ({0, 0} when it cannot be had).
#pragma once

#include <cstdint>
#include <utility>

std::pair<uint64_t, uint64_t> VxFileId(const char* path);
