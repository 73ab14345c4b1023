// The whole PE image model: every piece's interface (pe_headers.h,
// pe_sections.h, pe_imports.h, pe_clr.h), and the release of what the pieces
// hold, which only the whole model knows.
#pragma once

#include <cstdint>

#include "pemodel/pe_clr.h"
#include "pemodel/pe_headers.h"
#include "pemodel/pe_image.h"
#include "pemodel/pe_imports.h"
#include "pemodel/pe_sections.h"

// Frees, through PlatformLib, what each piece holds (the section table, the
// import arrays with each DLL's function array), then resets the image.
// Neither closes the handle nor releases the cache. Always 1.
int32_t ReleasePeImage(PeImage* image);
