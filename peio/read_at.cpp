// The positioned read by file offset or by RVA.
#include "peio/read_at.h"

#include <cstring>

#include "peio/header_readers.h"

int32_t ReadAt(FileWrapObject* fileObject, int32_t handle, int32_t fileSize, int32_t position,
               int32_t wanted, int32_t bufferSize, void* buffer, int32_t* count,
               int32_t positionIsOffset) {
  if (wanted < 0 || !buffer || !count || !fileObject || bufferSize < 0) return 0;
  if (!positionIsOffset) {
    position = RvaToOffset(fileObject, handle, static_cast<uint32_t>(position));
  }
  if (position < 0 || position >= fileSize) return 0;
  if (fileObject->Seek(handle, position, kSeekStart) != position) return 0;
  const int32_t length = wanted < bufferSize ? wanted : bufferSize;
  const int32_t got = fileObject->Read(handle, buffer, length);
  // The buffer ends as zero-filling it first would leave it, zeros wherever
  // the read put nothing, without writing a 64 KiB window twice.
  const int32_t filled = got <= 0 ? 0 : got < bufferSize ? got : bufferSize;
  std::memset(static_cast<uint8_t*>(buffer) + filled, 0, static_cast<uint32_t>(bufferSize - filled));
  if (got <= 0) return 0;
  *count = got;
  return 1;
}
