// library_abandon: the stop for an exhausted library resource (a table with no free entry).
#include "support/format.h"
#include "support/startup.h"

namespace {
const char program_name[] = "PAKDUMP";
}

void library_abandon(const char* message, const char* detail) {
    console_print("\n*** %s", {message ? message : ""});
    if (detail) console_print("%s ***\n", {detail});
    else console_print(" ***\n");
    console_print("*** %s - ABANDONED ***\n", {program_name});
    library_exit(4);
}
