// The dump tool's banner and usage text as the tests expect them on its console, written once.
#pragma once

#include <string>

namespace test_common {

inline const std::string pakdump_banner =
    "\r\nTHE PAKDUMP UTILITY\r\nVersion 3.20 - Tabulon pack backup over the Cordlet link\n\r\n";
inline const std::string pakdump_usage =
    "Syntax is: pakdump <file name>[ <baudrate>[ <port>]]\r\n"
    "           <file name>   Name of .TPK file (without extension)\r\n"
    "           <baudrate>    RS232 baudrate (default 9600)\r\n"
    "           <port>        RS232 port on PC, either 1 or 2 (defualt 1)\r\n";

}  // namespace test_common
