// The two pieces of process-wide state that the scanning code below the
// exports reads after start-up: the module's own file-wrap object and
// DisasmLib's decoding entry. Start-up publishes them and shut-down clears
// them; everything else reads them through OwnFileWrapObject and
// DisasmDecode (frame/disasm.h).
#pragma once

#include "frame/disasm.h"
#include "frame/file_wrap.h"

// The module's own file-wrap object; null while the module is not started.
FileWrapObject* OwnFileWrapObject();

// Set by start-up once each piece is ready, and back to null when it is
// released.
void PublishOwnFileWrapObject(FileWrapObject* object);
void PublishDisasmEntry(DisasmEntryFn decode);
