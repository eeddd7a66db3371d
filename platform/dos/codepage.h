// Code page 850, the text of the DOS side, against UTF-8, the text of the host side.
//
// Everything that crosses the layer's edges passes here: the command tail and environment
// on the way in, the host names the file services create and list, the console output on
// the way out. Inside, a character is one byte of code page 850; outside it is UTF-8.
// Bytes 0x00 to 0x7F are the same on both sides. Bytes that are not valid UTF-8 pass
// unchanged as code page bytes, so nothing the host gives is lost on the way in. A UTF-8
// character that code page 850 lacks has no DOS form: where text must go in anyway
// (command tail, environment) it becomes the substitute character; a host name holding one
// is not a DOS name at all (`dos_name_of` gives false).
//
// Upper case follows the country case map of code page 850: a..z and the accented letters
// that have a capital in the code page (ä 0x84 to Ä 0x8E); ß, ÿ and ı keep their form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos::codepage {

// What a character without a code page 850 form becomes in the command tail and the
// environment.
constexpr char substitute = '?';

// The Unicode code point of a code page 850 byte.
char32_t to_unicode(std::uint8_t c);
// The code page 850 byte of a code point, or -1 when the code page lacks it.
int from_unicode(char32_t u);

// Code page 850 text as UTF-8 (every byte has a form).
std::string to_utf8(std::string_view cp850);
// UTF-8 text as code page 850, at most `limit` bytes: characters without a form become
// `substitute`, bytes that are not valid UTF-8 pass unchanged. The text is cut before the
// first character that does not fit, never inside one.
std::string from_utf8(std::string_view utf8, std::size_t limit = std::string::npos);
// A host name as a DOS name: false when it holds a character that code page 850 lacks.
bool dos_name_of(std::string_view utf8, std::string& cp850);

// Upper case through the code page 850 country case map.
std::uint8_t upper(std::uint8_t c);
std::string upper(std::string_view cp850);

}  // namespace dos::codepage
