// The command: the arguments, the image file read into memory, the report asked for, and the
// exit status that says whether the image is whole.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

#include "tools/tpkinfo/image_report.h"

namespace tpkinfo {

namespace {

using namespace pack_image;

// The largest file worth reading whole: the largest image and its frame, and one byte more
// to see that a file goes on past it.
constexpr std::uint64_t read_limit =
    std::uint64_t(max_length) + file_header_size + trailer_size + 1;

const char usage[] =
    "Usage: tpkinfo [-d] [--json] FILE.tpk\n"
    "Shows what a pack image holds, without splitting it.\n"
    "  -d, --deleted-blocks  walk as the splitter does when all deleted blocks are asked\n"
    "      --json            the same report as one JSON object, for programs\n"
    "  -h, --help            show this text\n"
    "Exit status: 0 a whole image, 1 a damaged one, 2 the file cannot be read or bad "
    "arguments.\n";

// What the arguments ask for. `done`: they end the command themselves (the help, or a bad
// argument, already said), with `exit`.
struct Request {
    Options options;
    bool json = false;
    const char* file = nullptr;
    bool done = false;
    int exit = exit_good;
};

Request finished(int exit) {
    Request r;
    r.done = true;
    r.exit = exit;
    return r;
}

Request parse_arguments(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    Request r;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool option = !options_end && a.size() > 1 && a[0] == '-';
        if (option && (a == "-h" || a == "--help")) {
            out << usage;
            return finished(exit_good);
        }
        if (option && (a == "-d" || a == "--deleted-blocks")) {
            r.options.all_deleted_blocks = true;
        } else if (option && a == "--json") {
            r.json = true;
        } else if (option && a == "--") {
            options_end = true;
        } else if (option) {
            err << "tpkinfo: unknown option " << a << '\n' << usage;
            return finished(exit_cannot_read);
        } else if (r.file == nullptr) {
            r.file = argv[i];
        } else {
            err << "tpkinfo: one image file at a time\n" << usage;
            return finished(exit_cannot_read);
        }
    }
    if (r.file == nullptr) {
        err << usage;
        return finished(exit_cannot_read);
    }
    return r;
}

// The file's first bytes, up to read_limit, and its whole size; false when it cannot be read,
// after saying why on `err`.
bool read_image_file(const char* file, std::vector<std::uint8_t>& data, std::uint64_t& file_size,
                     std::ostream& err) {
    std::error_code ec;
    // The name is UTF-8 (on Windows it came in UTF-16); on Linux its bytes stay as they are.
    const std::filesystem::path path(std::u8string(reinterpret_cast<const char8_t*>(file)));
    if (std::filesystem::is_directory(path, ec)) {
        err << "tpkinfo: cannot open " << file << ": " << std::strerror(EISDIR) << '\n';
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err << "tpkinfo: cannot open " << file << ": " << std::strerror(errno) << '\n';
        return false;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff end = in.tellg();
    in.seekg(0, std::ios::beg);
    if (end < 0 || !in) {
        err << "tpkinfo: cannot read " << file << '\n';
        return false;
    }
    file_size = std::uint64_t(end);
    data.resize(std::size_t(std::min(file_size, read_limit)));
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size()));
    if (std::uint64_t(in.gcount()) != data.size()) {
        err << "tpkinfo: cannot read " << file << '\n';
        return false;
    }
    return true;
}

}  // namespace

int run_tpkinfo(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    const Request request = parse_arguments(argc, argv, out, err);
    if (request.done) return request.exit;
    std::vector<std::uint8_t> data;
    std::uint64_t file_size = 0;
    if (!read_image_file(request.file, data, file_size, err)) return exit_cannot_read;
    const Inventory inv = read_inventory(data.data(), data.size(), file_size, request.options);
    if (request.json) print_inventory_json(inv, out);
    else print_inventory(inv, request.file, out);
    return inv.damaged() ? exit_damaged : exit_good;
}

}  // namespace tpkinfo
