// Process-wide state that the scanning code reads after start-up.
#pragma once

#include "frame/file_wrap.h"

// The module's own file-wrap object; null while the module is not started.
FileWrapObject* OwnFileWrapObject();
