#pragma once
// Text helpers of the capture program: UTF-8 from the UTF-16 command line, the CRC-32 that names
// the shared objects, and the JSON string form of the device list.
#include <cstddef>
#include <cstdint>
#include <string>

// UTF-8 form of a wide string (UTF-16 on Windows, UTF-32 elsewhere); unpaired surrogates become
// U+FFFD, as WideCharToMultiByte makes them.
std::string to_utf8(const std::wstring& text);

// Length in UTF-16 code units, whatever the width of wchar_t.
size_t utf16_units(const std::wstring& text);

// CRC-32 as zlib computes it (reflected 0xEDB88320, initial and final complement).
uint32_t crc32(const void* data, size_t size);

// Eight lower-case hexadecimal digits of the CRC-32 of the text's UTF-8 bytes.
std::string name_hash(const std::wstring& text);

// The UTF-8 text as a JSON string literal; control bytes as \u00XX, other bytes unchanged.
std::string json_quote(const std::string& text);
