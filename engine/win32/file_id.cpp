// The identity of a file or folder on Windows, for the walk's loop test and
// the index writer's refusal to write over its input.
#include "engine/win32/file_id.h"

#include <windows.h>

#include <cstdint>
#include <utility>

std::pair<uint64_t, uint64_t> VxFileId(const char* path) {
  HANDLE folder = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return {0, 0};
  BY_HANDLE_FILE_INFORMATION info;
  const bool ok = GetFileInformationByHandle(folder, &info) != 0;
  CloseHandle(folder);
  if (!ok) return {0, 0};
  return {info.dwVolumeSerialNumber,
          (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}
