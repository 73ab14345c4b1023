// Answers 0, reading nothing, until the encoded-block check lands.
#include "records/checks.h"

int32_t EncodedBlockCheck(RECORD_CHECK_PARAMETERS) { return 0; }
