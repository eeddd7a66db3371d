// Arbitrary files into the restore workflow's image test, beside the image inspector: the
// test takes exactly the files with the magic "TPK" and at least the announced length + 6
// bytes, and every image the inspector finds whole passes it.
#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "frontend/RestoreWorkflow.h"
#include "tools/tpkinfo/image_report.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray header(reinterpret_cast<const char*>(data), int(size < 6 ? size : 6));
    const bool restorable = frontend::IsRestorableImage(header, qint64(size));
    bool expected = false;
    if (size >= 6 && std::memcmp(data, "TPK", 3) == 0) {
        const std::uint64_t length = (std::uint64_t(data[3]) << 16) | (data[4] << 8) | data[5];
        expected = size >= length + 6;
    }
    if (restorable != expected) std::abort();
    const tpkinfo::Inventory inv = tpkinfo::read_inventory(data, size, size, tpkinfo::Options{});
    if (!inv.damaged() && !restorable) std::abort();
    return 0;
}
