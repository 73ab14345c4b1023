// Placeholder until cleaning lands: no request is handled.
#include "clean/clean_dispatch.h"

int32_t HeurCleanDispatch(const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                          int32_t*, uint32_t) {
  return 0;
}
