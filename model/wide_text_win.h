// UTF-8, the program's own text, to and from the UTF-16 of the Windows API. Bytes that are not
// UTF-8 (a settings value written in another code page, say) become U+FFFD and never an error.
#pragma once

#include <string>
#include <string_view>

namespace vir05 {

std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace vir05
