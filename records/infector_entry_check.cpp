// Answers 0, reading nothing, until the infector analysis lands.
#include "records/checks.h"

int32_t InfectorEntryCheck(RECORD_CHECK_PARAMETERS) { return 0; }
