// Library error codes: 0 for success, negative codes with fixed meanings. Every library
// operation returns one of these or a non-negative count.
#pragma once

#include <cstdint>

enum : std::int16_t {
    E_GENERAL = -1,
    E_ARGUMENT = -2,
    E_DOS = -3,
    E_BAD_MODE = -4,
    E_TOO_SMALL = -5,
    E_TOO_BIG = -6,
    E_NO_MEMORY = -10,
    E_BAD_NODE = -19,
    E_EXISTS = -32,
    E_NOT_FOUND = -33,
    E_WRITE_FAULT = -34,
    E_READ_FAULT = -35,
    E_EOF = -36,
    E_DISK_FULL = -37,
    E_BAD_NAME = -38,
    E_ACCESS = -39,
    E_FAILURE = -40,
    E_BAD_DRIVE = -41,
    E_BAD_PATH = -42,
    E_READ_ONLY = -44,
    E_NOT_SUPPORTED = -45,
    E_PENDING = -46,
    E_BAD_MEDIA = -47,
    E_NOT_READY = -62,
    E_WRITE_PROTECT = -65,
};

// A short text saying why an operation failed, for messages of the form "object: reason"
// ("no space left on device" for E_DISK_FULL); "unknown error" for a code not listed above.
const char* error_reason(std::int16_t code);
