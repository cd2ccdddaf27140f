#pragma once
// How large a still picture may be before anything is allocated for it. Portable.
#include <cstddef>
#include <cstdint>
#include <string>

constexpr uint32_t kPictureMaxSide = 65536;
// The decoded RGBA copy of a picture is held whole in memory while its textures are made; a file
// may claim any size, so the pixel count is bounded too (1 GiB of RGBA, 16384 x 16384).
constexpr uint64_t kPictureMaxPixels = 16384ull * 16384ull;

// False with the message when a picture of this size is not shown. Arithmetic in 64 bits.
bool picture_size_allowed(uint32_t width, uint32_t height, std::string& error);

// How much of a file's start is read to find the size its header states.
constexpr size_t kPictureHeaderBytes = 65536;

// The width and height a PNG (IHDR) or JPEG (frame header) states at the start of a file, read
// without decoding anything. False when these bytes do not say.
bool picture_header_size(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height);
