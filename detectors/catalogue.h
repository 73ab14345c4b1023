// The 50 structural detectors, in table order.
#pragma once

#include "detectors/structural_detector.h"

// One macro gives the fifty prototypes the same parameter list. If a parameter is changed here but
// not in VX_STRUCTURAL_DETECTOR, C++ treats the definition as an overload, and the declared
// function then fails only at link time. The headers arrive as raw byte pointers, which the probes
// read through the pe:: accessors.
#define VX_DECLARE_DETECTOR(function)                                                              \
  int32_t function(FileWrapObject* object, int32_t handle, uint32_t fileSize,                      \
                   const uint8_t* directories, const uint8_t* fileHeader,                          \
                   const uint8_t* optionalHeader, const uint8_t* entrySection,                     \
                   const uint8_t* lastRawSection, const uint8_t* entryBytes,                       \
                   DetectionResult* result)

// The number in the name is the catalogue number. A new detector needs its prototype here, a
// definition made from its description, and a place in the description array of the file that
// holds it.
VX_DECLARE_DETECTOR(DetectEntry01);
VX_DECLARE_DETECTOR(DetectEntry02);
VX_DECLARE_DETECTOR(DetectEntry03);
VX_DECLARE_DETECTOR(DetectEntry04);
VX_DECLARE_DETECTOR(DetectEntry05);
VX_DECLARE_DETECTOR(DetectEntry06);
VX_DECLARE_DETECTOR(DetectEntry07);
VX_DECLARE_DETECTOR(DetectEntry08);
VX_DECLARE_DETECTOR(DetectEntry09);
VX_DECLARE_DETECTOR(DetectEntry10);
VX_DECLARE_DETECTOR(DetectEntry11);
VX_DECLARE_DETECTOR(DetectEntry12);
VX_DECLARE_DETECTOR(DetectEntry13);
VX_DECLARE_DETECTOR(DetectEntry14);
VX_DECLARE_DETECTOR(DetectEntry15);
VX_DECLARE_DETECTOR(DetectEntry16);
VX_DECLARE_DETECTOR(DetectEntry17);
VX_DECLARE_DETECTOR(DetectEntry18);
VX_DECLARE_DETECTOR(DetectEntry19);
VX_DECLARE_DETECTOR(DetectEntry20);
VX_DECLARE_DETECTOR(DetectEntry21);
VX_DECLARE_DETECTOR(DetectEntry22);
VX_DECLARE_DETECTOR(DetectEntry23);
VX_DECLARE_DETECTOR(DetectEntry24);
VX_DECLARE_DETECTOR(DetectEntry25);
VX_DECLARE_DETECTOR(DetectEntry26);
VX_DECLARE_DETECTOR(DetectEntry27);
VX_DECLARE_DETECTOR(DetectEntry28);
VX_DECLARE_DETECTOR(DetectEntry29);
VX_DECLARE_DETECTOR(DetectEntry30);
VX_DECLARE_DETECTOR(DetectEntry31);
VX_DECLARE_DETECTOR(DetectEntry32);
VX_DECLARE_DETECTOR(DetectEntry33);
VX_DECLARE_DETECTOR(DetectEntry34);
VX_DECLARE_DETECTOR(DetectEntry35);
VX_DECLARE_DETECTOR(DetectEntry36);
VX_DECLARE_DETECTOR(DetectEntry37);
VX_DECLARE_DETECTOR(DetectEntry38);
VX_DECLARE_DETECTOR(DetectEntry39);
VX_DECLARE_DETECTOR(DetectEntry40);
VX_DECLARE_DETECTOR(DetectEntry41);
VX_DECLARE_DETECTOR(DetectEntry42);
VX_DECLARE_DETECTOR(DetectEntry43);
VX_DECLARE_DETECTOR(DetectEntry44);
VX_DECLARE_DETECTOR(DetectEntry45);
VX_DECLARE_DETECTOR(DetectEntry46);
VX_DECLARE_DETECTOR(DetectEntry47);
VX_DECLARE_DETECTOR(DetectEntry48);
VX_DECLARE_DETECTOR(DetectEntry49);
VX_DECLARE_DETECTOR(DetectEntry50);

#undef VX_DECLARE_DETECTOR

// A forward declaration is enough because only a pointer is returned. Callers must test it before
// use: 0 and 51 both give null.
struct EntryDescription;
// The description of catalogue entry number (1 to 50): its profile rows, id
// and length; null for any other number.
[[nodiscard]] const EntryDescription* CatalogueDescription(uint32_t number);
