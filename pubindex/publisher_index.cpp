// Placeholder until the publisher index lands: loading accepts any path.
#include "pubindex/publisher_index.h"

int32_t LoadPublisherIndex(const char* path, FileWrapObject* object) {
  return path && object ? 1 : 0;
}
void FreePublisherIndex() {}
