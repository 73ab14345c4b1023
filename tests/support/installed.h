// Tests that need what scripts/bootstrap.sh installs beside the build (the
// corpus packages, makensis). On a developer's machine without it such a test
// skips; in CI (the environment variable CI set) a skip would let a run pass
// with a package missing and nothing of it tested, so there it fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace vxtest {

inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci && *ci;
}

}  // namespace vxtest

// VX_REQUIRE_INSTALLED(present, what): ends the test unless `present`, as a
// skip outside CI and as a failure in CI; `what` names what is missing.
#define VX_REQUIRE_INSTALLED(present, what)                                                   \
  switch (0)                                                                                  \
  case 0:                                                                                     \
  default:                                                                                    \
    if (present) {                                                                            \
    } else if (::vxtest::InCi())                                                              \
      GTEST_FAIL() << (what) << " is missing in CI (scripts/bootstrap.sh installs it)";  \
    else                                                                                      \
      GTEST_SKIP() << (what) << " is not installed (scripts/bootstrap.sh installs it)"
