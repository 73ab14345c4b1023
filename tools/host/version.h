// heurscan --version: the tool's version, the module directory, and what the
// started module holds (its record count, its publisher index's entries),
// and the files of the module folder that were loaded.
#pragma once

class ToolEngine;

#ifndef VX_VERSION
#define VX_VERSION "0.0.0"
#endif

// Prints the version lines; exit status 2 when the module does not start.
int PrintVersion(ToolEngine& engine);
