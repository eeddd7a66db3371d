// Stand-in for the handheld manufacturer's pack writer, started by Packvault's restore
// workflow from its staging folder as "PAKBURN.EXE <short base>[ <baud>[ <port>]]".
//
// It checks the staged image <short base>.TPK in the current directory (magic, length,
// trailer), tells the user what it would write to the pack and ends with an exit code:
//   PAKBURN_EXIT   the code to end with after a good image (default 0), so that tests and
//                  demos can make it report an error or a missing link (122);
//   40             the image is missing or not a complete pack image file;
//   240            usage text shown.
// It writes nothing: there is no handheld at the other end.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kExitBadImage = 40;
constexpr int kExitUsage = 240;

int ExitCodeFromEnvironment() {
    const char* text = std::getenv("PAKBURN_EXIT");
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    const long code = std::strtol(text, &end, 10);
    if (*end != '\0' || code < 0 || code > 255) {
        std::fprintf(stderr, "PAKBURN_EXIT=%s: not a number from 0 to 255, using 0\n", text);
        return 0;
    }
    return static_cast<int>(code);
}

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::printf("PAKBURN stand-in: writes a pack image to a Tabulon storage pack\r\n");
    if (argc < 2 || argc > 4) {
        std::printf("Syntax is: pakburn <file name>[ <baudrate>[ <port>]]\r\n");
        return kExitUsage;
    }
    const std::string base = Upper(argv[1]);
    // The name is a bare base name; refuse anything that could reach outside the folder.
    if (base.find_first_of("/\\:") != std::string::npos) {
        std::printf("Illegal file name %s\r\n", base.c_str());
        return kExitBadImage;
    }
    const std::string baud = argc > 2 ? argv[2] : "9600";
    const std::string port = argc > 3 ? argv[3] : "1";
    const std::string name = base + ".TPK";

    std::ifstream in(name, std::ios::binary);
    if (!in) {
        std::printf("Cannot open %s\r\n", name.c_str());
        return kExitBadImage;
    }
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in),
                                           std::istreambuf_iterator<char>()};
    if (bytes.size() < 8 || bytes[0] != 'T' || bytes[1] != 'P' || bytes[2] != 'K') {
        std::printf("%s is not a pack image file\r\n", name.c_str());
        return kExitBadImage;
    }
    const unsigned long length = (static_cast<unsigned long>(bytes[3]) << 16) |
                                 (static_cast<unsigned long>(bytes[4]) << 8) | bytes[5];
    if (bytes.size() < length + 8 || bytes[length + 6] != 0xFF || bytes[length + 7] != 0xFF) {
        std::printf("%s is incomplete: %lu bytes announced, %zu in the file\r\n", name.c_str(),
                    length, bytes.size());
        return kExitBadImage;
    }
    std::printf("Would write %lu bytes from %s to the pack in slot C: over COM%s at %s baud\r\n",
                length, name.c_str(), port.c_str(), baud.c_str());
    const int code = ExitCodeFromEnvironment();
    std::printf("Ending with exit code %d\r\n", code);
    return code;
}
