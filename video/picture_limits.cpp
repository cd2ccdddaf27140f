#include "video/picture_limits.h"

bool picture_size_allowed(uint32_t width, uint32_t height, std::string& error) {
  if (width > kPictureMaxSide || height > kPictureMaxSide) {
    error = "the picture is larger than Nuvra Player shows (" + std::to_string(kPictureMaxSide) + " pixels a side)";
    return false;
  }
  if (static_cast<uint64_t>(width) * height > kPictureMaxPixels) {
    error = "the picture is larger than Nuvra Player shows (" + std::to_string(kPictureMaxPixels) + " pixels in all)";
    return false;
  }
  return true;
}
