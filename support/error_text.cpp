// The reason texts of the library error codes: one short phrase per code, so that every
// message that reports a failed file operation says why in the same words.
#include "support/errors.h"

namespace {

struct ReasonEntry {
    std::int16_t code;
    const char* text;
};

constexpr ReasonEntry reasons[] = {
    {0, "no error"},
    {E_GENERAL, "operation failed"},
    {E_ARGUMENT, "bad argument"},
    {E_DOS, "DOS error"},
    {E_BAD_MODE, "open mode refused"},
    {E_TOO_SMALL, "value too small"},
    {E_TOO_BIG, "value too large"},
    {E_NO_MEMORY, "not enough memory"},
    {E_BAD_NODE, "unknown node"},
    {E_EXISTS, "file exists"},
    {E_NOT_FOUND, "file not found"},
    {E_WRITE_FAULT, "write fault"},
    {E_READ_FAULT, "read fault"},
    {E_EOF, "end of file"},
    {E_DISK_FULL, "no space left on device"},
    {E_BAD_NAME, "bad file name"},
    {E_ACCESS, "access denied"},
    {E_FAILURE, "general failure"},
    {E_BAD_DRIVE, "invalid drive"},
    {E_BAD_PATH, "path not found"},
    {E_READ_ONLY, "file not open for writing"},
    {E_NOT_SUPPORTED, "not supported"},
    {E_PENDING, "not complete"},
    {E_BAD_MEDIA, "unknown media type"},
    {E_NOT_READY, "drive not ready"},
    {E_WRITE_PROTECT, "disk write-protected"},
};

}  // namespace

const char* error_reason(std::int16_t code) {
    for (const ReasonEntry& r : reasons)
        if (r.code == code) return r.text;
    return "unknown error";
}
