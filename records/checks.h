// The check functions that the detection records carry. The engine calls
// them through the table with the arguments of RECORD_CHECK_PARAMETERS.
#pragma once

#include "records/record_check.h"

extern "C" {
// Publisher-index checks (records 6648, 6649, 10124).
int32_t PublisherCheck(RECORD_CHECK_PARAMETERS);
int32_t CertificateCheck(RECORD_CHECK_PARAMETERS);
int32_t CodeSigningCheck(RECORD_CHECK_PARAMETERS);
// The import digest check of the seventy import-list records.
int32_t ImportDigestCheck(RECORD_CHECK_PARAMETERS);
// Record 6978: the XOR loop.
int32_t XorLoopCheck(RECORD_CHECK_PARAMETERS);
// Record 7378: the encoded block behind the main routine.
int32_t EncodedBlockCheck(RECORD_CHECK_PARAMETERS);
// Record 7422: the infector's entry code.
int32_t InfectorEntryCheck(RECORD_CHECK_PARAMETERS);
}
