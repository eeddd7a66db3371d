// UTF-8 and UTF-16, for the Windows sides of the front end and its platform: texts are UTF-8
// above them and UTF-16 towards the W functions. Bytes that are not UTF-8 become U+FFFD, a lone
// surrogate the same in the other direction; nothing is read past the text's end.
#pragma once

#include <string>
#include <string_view>

namespace win {

std::wstring Utf16FromUtf8(std::string_view text);
std::string Utf8FromUtf16(std::wstring_view text);

}  // namespace win
