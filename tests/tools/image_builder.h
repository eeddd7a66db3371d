// The pack image builder under the name the tool tests have used for it.
#pragma once

#include "tests/common/pack_image.h"

using ImageBuilder = PackImageBuilder;
