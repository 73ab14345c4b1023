/* include/heurscan.h alone, as an engine team's compiler sees it: it must
 * compile cleanly in every language mode, with every call declared. */
#include <heurscan.h>

typedef char hs_version_is_a_number[HS_VERSION_NUMBER >= 100 ? 1 : -1];

int main(void) {
  hs_engine* engine = 0;
  hs_status status = hs_engine_open("module", &engine);
  long (*version)(void) = hs_version_number;
  hs_engine_free(engine);
  return status == HS_OK && version() == HS_VERSION_NUMBER ? 0 : 1;
}
