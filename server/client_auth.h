#pragma once
// Who may talk to the engine: the key from the key file and the one connection that presented it.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kKeyFileReadBytes = 256;
constexpr size_t kMinKeyBytes = 16;

// The key is the file's first 256 bytes with trailing line ends and blanks removed; empty when
// what is left is too short to be a key.
std::string key_from_file_bytes(std::string bytes);

// Byte-for-byte equality whose time depends only on the expected key's length, so a client cannot
// find the key by timing its guesses.
bool keys_match(const std::string& expected, const std::string& presented);

// Authorisation belongs to one pipe connection: a message is answered as authorised only when it
// arrived on the connection that said "hello" with the key.
class ClientAuth {
 public:
  void authorise(uint64_t connection) { connection_ = connection; }
  void clear() { connection_ = 0; }
  bool authorised(uint64_t connection) const { return connection != 0 && connection == connection_; }
  // A connection whose first message was not a correct hello is being let go: nothing more it
  // sends is looked at, so a later right key cannot slip in before the hang-up.
  void refuse(uint64_t connection) { refused_ = connection; }
  bool refused(uint64_t connection) const { return connection != 0 && connection == refused_; }
  // The connection that events go to; 0 when nobody is authorised.
  uint64_t connection() const { return connection_; }
  // The pipe's counter moved on: whoever was authorised is gone.
  void connection_seen(uint64_t counter) {
    if (counter != connection_) connection_ = 0;
  }

 private:
  uint64_t connection_ = 0;
  uint64_t refused_ = 0;
};
