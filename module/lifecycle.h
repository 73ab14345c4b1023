// Reference-counted start-up and shut-down of the module.
#pragma once

#include <cstdint>

int32_t LibInitImpl();
int32_t LibDeinitImpl();
