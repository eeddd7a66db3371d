// The reason texts of the library error codes and the device names of file names.
#include "support/errors.h"
#include "support/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(ErrorReason, EachCodeHasItsOwnShortText) {
    struct Case {
        std::int16_t code;
        const char* text;
    };
    const Case cases[] = {
        {E_DISK_FULL, "no space left on device"},  {E_ACCESS, "access denied"},
        {E_WRITE_PROTECT, "disk write-protected"}, {E_BAD_PATH, "path not found"},
        {E_NOT_FOUND, "file not found"},           {E_WRITE_FAULT, "write fault"},
        {E_NOT_READY, "drive not ready"},          {E_BAD_NAME, "bad file name"},
    };
    for (const Case& c : cases) EXPECT_STREQ(error_reason(c.code), c.text) << c.code;
}

TEST(ErrorReason, EveryLibraryCodeIsNamedAndTheTextsDiffer) {
    const std::int16_t codes[] = {
        E_GENERAL,       E_ARGUMENT,   E_DOS,       E_BAD_MODE,  E_TOO_SMALL,
        E_TOO_BIG,       E_NO_MEMORY,  E_BAD_NODE,  E_EXISTS,    E_NOT_FOUND,
        E_WRITE_FAULT,   E_READ_FAULT, E_EOF,       E_DISK_FULL, E_BAD_NAME,
        E_ACCESS,        E_FAILURE,    E_BAD_DRIVE, E_BAD_PATH,  E_READ_ONLY,
        E_NOT_SUPPORTED, E_PENDING,    E_BAD_MEDIA, E_NOT_READY, E_WRITE_PROTECT};
    std::set<std::string> texts;
    for (std::int16_t code : codes) {
        const std::string text = error_reason(code);
        EXPECT_NE(text, "unknown error") << code;
        EXPECT_TRUE(texts.insert(text).second) << code << " shares its text: " << text;
    }
    EXPECT_STREQ(error_reason(-7), "unknown error");
    EXPECT_STREQ(error_reason(5), "unknown error");
}

TEST(DeviceName, DevicesOfDosAndWindowsInAnyCaseWithOrWithoutAnExtension) {
    struct Case {
        const char* name;
        bool device;
    };
    const Case cases[] = {
        {"NUL", true},         {"nul", true},
        {"Con.TPK", true},     {"AUX.TPK.TPK", true},
        {"PRN", true},         {"com1", true},
        {"COM4.x", true},      {"LPT1", true},
        {"lpt3.TPK", true},    {"CLOCK$.TPK", true},
        {"C:NUL.TPK", true},   {"SUB\\CON", true},
        {"COM5", true},        {"lpt9.TPK", true},  // Windows' devices as well
        {"COM0", true},        {"CONIN$", true},
        {"conout$.x", true},   {"COM\xFB", true},  // COM and a superscript 1
        {"COM10", false},      {"LPTA", false},
        {"CO", false},         {"CONX.TPK", false},
        {"NULL", false},       {"CONSOLE.TPK", false},
        {"", false},           {"NUL\\NAME.TPK", false},
        {"\x87ON.TPK", false},  // c-cedilla is no C: a code page letter never names a device
    };
    for (const Case& c : cases) EXPECT_EQ(is_device_name(c.name), c.device) << c.name;
}

}  // namespace
