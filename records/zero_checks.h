// The checks that never confirm their record. They read none of their
// arguments and have no effect; each answers 0.
#pragma once

#include "records/record_check.h"

extern "C" {
// The 46 records 10064 to 10110 (10089 excepted).
int32_t NoVerdictCheck(RECORD_CHECK_PARAMETERS);
// Records 10089, 10112 and 7463 each carry a function of their own.
int32_t NoVerdictCheck10089(RECORD_CHECK_PARAMETERS);
int32_t NoVerdictCheck10112(RECORD_CHECK_PARAMETERS);
int32_t NoVerdictCheck7463(RECORD_CHECK_PARAMETERS);
}
