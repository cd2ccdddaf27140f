#pragma once
// UTF-8, the engine's text everywhere, to and from the UTF-16 of Windows calls. Invalid sequences
// become U+FFFD, as the system's converters make them.
#include <string>

std::wstring utf8_to_wide(const std::string& text);
std::string wide_to_utf8(const std::wstring& text);
// A NUL-terminated UTF-16 string, as many Windows structures hold them; null gives "".
std::string wide_to_utf8(const wchar_t* text);
