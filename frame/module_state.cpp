/*
 * Holds two plain pointers without locks, so publishing or clearing them must not overlap calls
 * that read them.
 */
#include "frame/module_state.h"

namespace {
FileWrapObject* ownFileWrapObject;
DisasmEntryFn disasmEntry;
}  // namespace

FileWrapObject* OwnFileWrapObject() { return ownFileWrapObject; }

// Stores only the pointer; replacing it does not delete the earlier object.
void PublishOwnFileWrapObject(FileWrapObject* object) { ownFileWrapObject = object; }

void PublishDisasmEntry(DisasmEntryFn decode) { disasmEntry = decode; }

uint32_t DisasmDecode(const uint8_t* code, uint32_t length, InstructionRecord* records,
                      uint32_t capacity) {
  if (!disasmEntry || !code || !records) return 0;
  return disasmEntry(code, length, records, capacity, 32, 0);
}
