// Answers 0, reading nothing, until the import digest check lands.
#include "records/checks.h"

int32_t ImportDigestCheck(RECORD_CHECK_PARAMETERS) { return 0; }
