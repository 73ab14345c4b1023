#include <gtest/gtest.h>
#include "tests/clean/clean_fixture.h"
namespace vxtest {
namespace {
using RestoreEmulator = DisasmTest;
TEST_F(RestoreEmulator, GeneratedRoutineYieldsTheCount) {
  const Infection in = Infect(SmallHost());
  uint32_t count = 0;
  EXPECT_EQ(EmulateInfection(in, &count), 1);
  EXPECT_EQ(count, in.movedCount);
}
}  // namespace
}  // namespace vxtest
