// A test suite whose tests share one loaded and started module: LibInit once
// before the first test, LibDeinit after the last.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/loaded_module.h"

class StartedModuleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    module_ = new LoadedModule();
    ASSERT_EQ(module_->libInit(), 1) << "the module does not start (is pubdir.inx beside it?)";
  }
  static void TearDownTestSuite() {
    module_->libDeinit();
    delete module_;
    module_ = nullptr;
  }
  static inline LoadedModule* module_ = nullptr;
};
