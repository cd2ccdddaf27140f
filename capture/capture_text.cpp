/*
 * Turns wide text into UTF-8 and works on the resulting bytes: name_hash prints their CRC-32 in
 * hexadecimal, and json_quote escapes a byte string for the device list. Nothing here calls
 * Windows; where the width of wchar_t matters, the code asks sizeof.
 */
#include "capture/capture_text.h"

#include <array>
#include <cstdio>

namespace {

// Expects a code point up to 0x10FFFF that is no surrogate; to_utf8 sorts out the others first.
// For example 0xE9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // Eight single-bit steps of the reflected CRC, done once per byte value; entry 128, for
    // instance, shifts down to 1 in seven steps and becomes 0xEDB88320 in the eighth.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

bool beyond_bmp(uint32_t code_point) { return code_point > 0xFFFF; }

}  // namespace

std::string to_utf8(const std::wstring& text) {
  constexpr uint32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = uint32_t(text[i]);
    if (sizeof(wchar_t) == 2) c &= 0xFFFF;
    if (c >= 0xD800 && c <= 0xDBFF) {
      uint32_t next = i + 1 < text.size() ? uint32_t(text[i + 1]) : 0;
      if (next >= 0xDC00 && next <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The
        // index then skips the low half, which is used up.
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (next - 0xDC00));
        ++i;
      } else {
        // The index stays put, so the unit after a lone high surrogate is still converted on its
        // own.
        append_utf8(out, kReplacement);
      }
    } else if ((c >= 0xDC00 && c <= 0xDFFF) || c > 0x10FFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

size_t utf16_units(const std::wstring& text) {
  size_t units = text.size();
  if constexpr (sizeof(wchar_t) > 2) {
    for (wchar_t c : text)
      if (beyond_bmp(uint32_t(c))) ++units;  // a pair of surrogates in UTF-16
  }
  return units;
}

uint32_t crc32(const void* data, size_t size) {
  // Built on the first call and kept; C++ makes the initialisation of a local static thread-safe.
  static const std::array<uint32_t, 256> table = make_crc_table();
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string name_hash(const std::wstring& text) {
  std::string bytes = to_utf8(text);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08x", (unsigned)crc32(bytes.data(), bytes.size()));
  return hex;
}

std::string json_quote(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative, pass the test for control
    // bytes below and be escaped.
    unsigned char b = static_cast<unsigned char>(ch);
    if (b == '"' || b == '\\') {
      out += '\\';
      out += ch;
    } else if (b < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", b);
      out += esc;
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}
