// Answers 0, reading nothing, until the XOR-loop check lands.
#include "records/checks.h"

int32_t XorLoopCheck(RECORD_CHECK_PARAMETERS) { return 0; }
