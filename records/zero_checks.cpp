// The checks that answer 0. Each is a function of its own, so that the four
// kinds of records keep distinct check pointers.
#include "records/zero_checks.h"

int32_t NoVerdictCheck(RECORD_CHECK_PARAMETERS) { return 0; }
int32_t NoVerdictCheck10089(RECORD_CHECK_PARAMETERS) { return 0; }
int32_t NoVerdictCheck10112(RECORD_CHECK_PARAMETERS) { return 0; }
int32_t NoVerdictCheck7463(RECORD_CHECK_PARAMETERS) { return 0; }
