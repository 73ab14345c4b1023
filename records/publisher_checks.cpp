// Answers 0, reading nothing, until the publisher-index checks land.
#include "records/checks.h"

int32_t PublisherCheck(RECORD_CHECK_PARAMETERS) { return 0; }
int32_t CertificateCheck(RECORD_CHECK_PARAMETERS) { return 0; }
int32_t CodeSigningCheck(RECORD_CHECK_PARAMETERS) { return 0; }
