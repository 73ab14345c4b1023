// The PE checksum over a file-wrap handle. The file is summed through the
// handle in 1024-byte chunks, so a file of any length needs one small buffer.
#include "clean/pe_checksum.h"

#include <cstring>

#include "frame/le.h"
#include "peio/pe_layout.h"

namespace {

constexpr uint32_t kChunkSize = 1024;
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint32_t kCheckSumFromPe = pe::kOptionalHeaderFromPe + pe::kOhCheckSum;  // 88

uint32_t Fold16(uint32_t sum) { return (sum & 0xFFFF) + (sum >> 16); }

// Seeks to offset and reads exactly count bytes there.
bool ReadExactly(FileWrapObject* object, int32_t handle, int32_t offset, void* buffer,
                 int32_t count) {
  return object->Seek(handle, offset, kSeekStart) == offset &&
         object->Read(handle, buffer, count) == count;
}

bool WriteExactly(FileWrapObject* object, int32_t handle, int32_t offset, const void* buffer,
                  int32_t count) {
  return object->Seek(handle, offset, kSeekStart) == offset &&
         object->Write(handle, buffer, count) == count;
}

}  // namespace

int32_t WritePeChecksum(FileWrapObject* object, int32_t handle) {
  object->Seek(handle, 0, kSeekEnd);
  const int32_t length = object->Tell(handle);
  if (length < 0) return 0;

  uint8_t word[4];
  if (!ReadExactly(object, handle, pe::kDosLfanew, word, 4)) return 0;
  // e_lfanew as a file offset; the field offsets behind it wrap like every
  // other header offset of the readers.
  const uint32_t lfanew = LoadU32(word);
  const int32_t peOffset = static_cast<int32_t>(lfanew);
  if (peOffset < 0 || !ReadExactly(object, handle, peOffset, word, 4) ||
      LoadU32(word) != kPeSignature)
    return 0;
  const int32_t fieldOffset = static_cast<int32_t>(lfanew + kCheckSumFromPe);
  if (fieldOffset < 0 || !ReadExactly(object, handle, fieldOffset, word, 4)) return 0;
  const uint8_t zero[4] = {0, 0, 0, 0};
  if (!WriteExactly(object, handle, fieldOffset, zero, 4)) return 0;

  // With the field at 0 it adds nothing to the sum.
  if (object->Seek(handle, 0, kSeekStart) != 0) return 0;
  uint8_t chunk[kChunkSize];
  uint32_t sum = 0;
  for (uint32_t done = 0; done < static_cast<uint32_t>(length);) {
    const uint32_t left = static_cast<uint32_t>(length) - done;
    const uint32_t want = left < kChunkSize ? left : kChunkSize;
    std::memset(chunk, 0, sizeof chunk);
    if (object->Read(handle, chunk, static_cast<int32_t>(want)) != static_cast<int32_t>(want))
      return 0;
    // An odd last byte is the low byte of a word whose high byte is the zero fill.
    for (uint32_t i = 0; i < want; i += 2) sum = Fold16(sum + LoadU16(chunk + i));
    done += want;
  }
  uint8_t value[4];
  StoreU32(value, Fold16(sum) + static_cast<uint32_t>(length));
  return WriteExactly(object, handle, fieldOffset, value, 4) ? 1 : 0;
}
