// The teardown slots of the abort path (teardown.h). A file of their own, so that the link
// filling them does not pull the abort routines into a program that brings its own.
#include "dumptool/control/teardown.h"

constinit AbortTeardown abort_teardown{};
