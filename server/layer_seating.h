#pragma once
// Layer numbers and serials, and the seat each layer takes when a new program moves playlists.
#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int32_t kMinLayer = 1;
constexpr int32_t kMaxLayer = 1500;
constexpr int32_t kMaxLayerSerial = 4095;

inline int32_t clamp_layer(long long n) {
  return n < kMinLayer ? kMinLayer : n > kMaxLayer ? kMaxLayer : static_cast<int32_t>(n);
}

// Serials run 1..4095 and then start again at 1; the counter keeps the last one given.
inline int32_t next_layer_serial(int32_t& counter) {
  counter = counter % kMaxLayerSerial + 1;
  return counter;
}

struct SeatRequest {
  int32_t current = 1;  // the number the layer has now
  int32_t asked = 0;    // the number its content asks for; 0 when it plays nothing
};

// New numbers for layers listed in ascending current number, one result per request. A layer that
// asks for a free number gets it (the lowest current number wins a tie); the others keep their
// number when still free, else take the lowest free number.
std::vector<int32_t> reseat_numbers(const std::vector<SeatRequest>& layers);
