// Arbitrary store files under the registry functions of the front end's platform: reading
// the front end's key, its values and the recently used list keeps to the buffers given
// (a value that does not fit reports ERROR_MORE_DATA and the size), and a value set on top
// of whatever the file held reads back as it was stored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/win/registry.h"
#include "scratch_folder.h"

namespace {

const std::filesystem::path& folder() { return fuzz_input::scratch_folder("registry"); }

// Reads one value into a buffer of exactly `size` bytes.
void query(win::HKEY key, const char* name, win::DWORD size) {
    std::unique_ptr<win::BYTE[]> data(new win::BYTE[size ? size : 1]);
    win::DWORD type = 0, length = size;
    const win::LONG r = win::RegQueryValueExA(key, name, nullptr, &type, data.get(), &length);
    if (r == win::ERROR_SUCCESS && length > size) std::abort();
    win::DWORD needed = 0;
    const win::LONG s = win::RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &needed);
    if ((r == win::ERROR_SUCCESS || r == win::ERROR_MORE_DATA) && s != win::ERROR_SUCCESS)
        std::abort();
    if (r == win::ERROR_MORE_DATA && needed <= size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::filesystem::path store = folder() / "registry";
    for (const auto& e : std::filesystem::directory_iterator(folder()))
        std::filesystem::remove_all(e);
    {
        std::ofstream out(store, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    win::SetRegistryStoreFile(store.string());

    win::HKEY key = nullptr;
    if (win::RegOpenKeyExA(win::HKEY_CURRENT_USER, "SOFTWARE\\Vaultware\\Packvault", 0,
                           win::KEY_READ, &key) == win::ERROR_SUCCESS) {
        for (const win::DWORD n : {0u, 1u, 4u, 16u, 300u}) {
            query(key, "Port", n);
            query(key, "lastPath", n);
            query(key, "", n);
        }
        win::HKEY mru = nullptr;
        if (win::RegOpenKeyExA(key, "MRU", 0, win::KEY_READ, &mru) == win::ERROR_SUCCESS) {
            for (const char* name : {"1", "2", "10", "Count"}) query(mru, name, 64);
            win::RegCloseKey(mru);
        }
        win::RegCloseKey(key);
    }

    // A value stored now reads back byte for byte, whatever the file held before.
    win::HKEY created = nullptr;
    if (win::RegCreateKeyA(win::HKEY_CURRENT_USER, "SOFTWARE\\Vaultware\\Packvault", &created) ==
        win::ERROR_SUCCESS) {
        const char text[] = "C:\\PACKS\tA%B\r\n";
        if (win::RegSetValueExA(created, "lastPath", 0, win::REG_SZ,
                                reinterpret_cast<const win::BYTE*>(text),
                                sizeof text) == win::ERROR_SUCCESS) {
            win::BYTE back[sizeof text] = {};
            win::DWORD type = 0, length = sizeof back;
            if (win::RegQueryValueExA(created, "lastPath", nullptr, &type, back, &length) !=
                    win::ERROR_SUCCESS ||
                type != win::REG_SZ || length != sizeof text ||
                std::memcmp(back, text, sizeof text) != 0)
                std::abort();
        }
        win::RegCloseKey(created);
    }
    win::SetRegistryStoreFile("");
    return 0;
}
