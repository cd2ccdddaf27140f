/*
 * Turns the raw bytes of a key file into a key and compares it with what a client presents.
 */
#include "server/client_auth.h"

std::string key_from_file_bytes(std::string bytes) {
  if (bytes.size() > kKeyFileReadBytes) bytes.resize(kKeyFileReadBytes);
  while (!bytes.empty() && (bytes.back() == '\n' || bytes.back() == '\r' || bytes.back() == ' ')) bytes.pop_back();
  if (bytes.size() < kMinKeyBytes) return std::string();
  return bytes;
}

bool keys_match(const std::string& expected, const std::string& presented) {
  if (expected.empty()) return false;
  // A length difference sets a bit that the loop, which only ORs, cannot clear, so repeating the
  // last byte never makes a shorter text match.
  unsigned difference = expected.size() == presented.size() ? 0u : 1u;
  const size_t n = presented.size();
  for (size_t i = 0; i < expected.size(); ++i) {
    // Every byte of the expected key is looked at whatever the presented text holds.
    unsigned char p = n > 0 ? static_cast<unsigned char>(presented[i < n ? i : n - 1]) : 0u;
    difference |= static_cast<unsigned char>(expected[i]) ^ p;
  }
  return difference == 0;
}
