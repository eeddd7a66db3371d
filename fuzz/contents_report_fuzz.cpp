// Arbitrary text as the inspector's JSON report for the contents panel: the reader never reads
// outside its input nor recurses without bound, and what it takes for a report has a text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "frontend/contents_core.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    const frontend::contents::Contents contents = frontend::contents::Parse(json);
    // Not read: it says why. Read: the panel's text heads with the file's name.
    if (!contents.read && contents.problem.empty()) std::abort();
    const std::string text = frontend::contents::Text(contents, "FUZZ.TPK");
    if (text.rfind("FUZZ.TPK\n", 0) != 0) std::abort();
    for (const int exitCode : {0, 1, 2}) (void)frontend::contents::FromRun(exitCode, false, json);
    return 0;
}
