// A Qt application on the offscreen platform and a private world (configuration folder with the
// registry store and the short-name table, temporary folder) for one front-end test program.
#pragma once

#include "tests/common/private_world.h"

namespace frontend_gui {

inline const ::testing::Environment* const kGuiWorld =
    ::testing::AddGlobalTestEnvironment(new test_common::PrivateWorld("packvault/registry", true));

using test_common::ReadBytes;
using test_common::WriteBytes;

}  // namespace frontend_gui
