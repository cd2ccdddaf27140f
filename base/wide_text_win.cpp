/*
 * Each direction calls the system converter twice: without a buffer for the length, then to fill a
 * string of that size.
 */
#include <windows.h>

#include "base/wide_text_win.h"

std::wstring utf8_to_wide(const std::string& text) {
  // The converter treats a zero length as an error.
  if (text.empty()) return std::wstring();
  // With an explicit length, embedded NULs survive and n counts no terminator.
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string wide_to_utf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

// Null is tested first because std::wstring cannot be built from it.
std::string wide_to_utf8(const wchar_t* text) { return text ? wide_to_utf8(std::wstring(text)) : std::string(); }
