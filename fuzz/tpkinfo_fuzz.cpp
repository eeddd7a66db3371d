// Arbitrary files into the image inspector's reader, both walks, and the report: no read
// outside the file, and a damaged file is never called whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "tools/tpkinfo/image_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (const bool all_deleted : {false, true}) {
        tpkinfo::Options options;
        options.all_deleted_blocks = all_deleted;
        const tpkinfo::Inventory inv = tpkinfo::read_inventory(data, size, size, options);
        // A file without its frame, or whose walk did not reach an end, is damaged.
        if (size < 16 && !inv.damaged()) std::abort();
        if (inv.walked && inv.outcome.stop != pack_walk::Stop::end && !inv.damaged()) std::abort();
        std::ostringstream out;
        tpkinfo::print_inventory(inv, "FUZZ.TPK", out);
    }
    return 0;
}
