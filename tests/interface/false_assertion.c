/* Must not compile: a layout check that does not hold stops the build in
 * every language mode (in C89 through the negative-size array fallback). */
#include "voridev1.h"

VORIDEV1_ASSERT(must_fail, sizeof(PeImage) == 5009);
