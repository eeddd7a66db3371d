// A private world for one test program of the platform: its own configuration folder (registry
// store, short-name table) and temporary folder, so that test programs run side by side and
// never touch the user's settings.
#pragma once

#include <cstdlib>

#include "tests/common/private_world.h"

namespace platform_win_test {

inline const ::testing::Environment* const kPrivateWorld =
    ::testing::AddGlobalTestEnvironment(new test_common::PrivateWorld("packvault/registry", false));

using test_common::ReadBytes;
using test_common::WriteBytes;

}  // namespace platform_win_test
