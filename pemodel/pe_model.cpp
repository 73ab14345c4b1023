// The release of the whole model: each piece frees what it holds.
#include "pemodel/pe_model.h"

int32_t ReleasePeImage(PeImage* image) {
  if (!image) return 1;
  pemodel::ReleaseSections(image);
  pemodel::ReleaseImports(image);
  ResetPeImage(image);
  return 1;
}
