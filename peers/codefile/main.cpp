// Writes the code file PAKDUMP.BIN to every path given on the command line.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "peers/codefile/codeimage.h"

// Builds the code file once in memory and writes the same bytes to each path in turn, stopping at
// the first failure and leaving earlier outputs in place.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make-codefile OUTPUT...\n");
        return 2;
    }
    const std::vector<std::uint8_t> bytes = codefile::code_file(codefile::build_code_image());
    for (int i = 1; i < argc; ++i) {
        std::FILE* f = std::fopen(argv[i], "wb");
        if (f == nullptr) {
            std::fprintf(stderr, "make-codefile: cannot create %s: %s\n", argv[i],
                         std::strerror(errno));
            return 1;
        }
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        // The close runs even after a short write, and its result counts because buffered bytes
        // may reach the file only here.
        if (std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "make-codefile: cannot write %s: %s\n", argv[i],
                         std::strerror(errno));
            return 1;
        }
    }
    return 0;
}
