/*
 * Keeps one sender findable through a list of fixed-size name slots, and copies its frames into a
 * shared texture. send_texture compares each frame with what was last announced and, on a
 * difference, has announce rebuild everything before the copy. A failed announcement is undone and
 * starts a wait, during which frames are dropped. Nothing is sent until open_device has succeeded
 * and a name is set.
 */
#include "server/spout_sender.h"

#include <cstring>

namespace {

void put32(uint8_t* p, size_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }

size_t slot_count(size_t bytes) { return bytes / kSpoutNameBytes; }

std::string slot_name(const uint8_t* list, size_t i) {
  const char* s = reinterpret_cast<const char*>(list + i * kSpoutNameBytes);
  // The length is bounded by the slot, so a slot without a terminator is not read past its end.
  return std::string(s, strnlen(s, kSpoutNameBytes));
}

}  // namespace

void encode_spout_texture_info(uint8_t* out, uint32_t share_handle, uint32_t width, uint32_t height,
                               uint32_t format) {
  std::memset(out, 0, kSpoutTextureInfoBytes);
  put32(out, 0, share_handle);
  put32(out, 4, width);
  put32(out, 8, height);
  put32(out, 12, format);
}

bool spout_list_has(const uint8_t* list, size_t bytes, const std::string& name) {
  // A free slot reads as an empty name, so an empty name must not count as a match.
  for (size_t i = 0; i < slot_count(bytes); ++i)
    if (!name.empty() && slot_name(list, i) == name) return true;
  return false;
}

bool spout_list_add(uint8_t* list, size_t bytes, const std::string& name) {
  // A name of 255 bytes fits with its terminator; 256 does not. One with an inner NUL would read
  // back shortened and never match again.
  if (name.empty() || name.size() >= kSpoutNameBytes || name.find('\0') != std::string::npos) return false;
  if (spout_list_has(list, bytes, name)) return true;
  for (size_t i = 0; i < slot_count(bytes); ++i) {
    if (list[i * kSpoutNameBytes] != 0) continue;
    std::memset(list + i * kSpoutNameBytes, 0, kSpoutNameBytes);
    std::memcpy(list + i * kSpoutNameBytes, name.data(), name.size());
    return true;
  }
  return false;
}

void spout_list_remove(uint8_t* list, size_t bytes, const std::string& name) {
  const size_t n = slot_count(bytes);
  size_t kept = 0;
  for (size_t i = 0; i < n; ++i) {
    // Free slots and every copy of the name are skipped: removing A from A, B, free, C leaves B,
    // C. As kept never passes i, no unread slot is overwritten.
    if (list[i * kSpoutNameBytes] == 0 || slot_name(list, i) == name) continue;
    if (kept != i) std::memcpy(list + kept * kSpoutNameBytes, list + i * kSpoutNameBytes, kSpoutNameBytes);
    ++kept;
  }
  std::memset(list + kept * kSpoutNameBytes, 0, (n - kept) * kSpoutNameBytes);
}

bool SpoutSender::open_device() {
  device_open_ = backend_.device_can_share();
  return device_open_;
}

bool SpoutSender::send_texture(void* texture, uint32_t width, uint32_t height, uint32_t format, double now) {
  if (!device_open_ || !texture || name_.empty() || width == 0 || height == 0) return false;
  // A changed name also counts as a difference, so a rename takes effect with the next frame.
  if (!announced_ || width != width_ || height != height_ || format != format_ || name_ != announced_name_) {
    // The wait holds even if size, format or name changes meanwhile: after a failure at 5.0,
    // frames are refused until 6.0.
    if (waiting_ && now < retry_at_) return false;
    std::string error;
    waiting_ = !announce(width, height, format, error);
    retry_at_ = now + kSpoutRetrySeconds;
    set_error(error);
    if (waiting_) return false;
  }
  backend_.copy_to_shared(texture);
  return true;
}

bool SpoutSender::announce(uint32_t width, uint32_t height, uint32_t format, std::string& error) {
  // The previous announcement goes first, so a failure below leaves the sender unannounced.
  release_sender();
  // A name the list cannot hold would otherwise make a texture every second for nothing.
  if (name_.size() >= kSpoutNameBytes || name_.find('\0') != std::string::npos) {
    error = "the Spout sender list cannot hold that name";
    return false;
  }
  uint32_t handle = 0;
  if (!backend_.make_shared_texture(width, height, format, handle)) {
    error = "the shared texture for Spout cannot be made";
    return false;
  }
  uint8_t info[kSpoutTextureInfoBytes];
  encode_spout_texture_info(info, handle, width, height, format);
  bool listed = false;
  // The description is published before the name is listed, so a receiver that finds the name can
  // already read it.
  if (!backend_.publish_info(name_, info, sizeof info)) {
    error = "the Spout sender cannot describe its texture";
  } else {
    // The result is kept apart because done only says that the edit ran, not that a slot was free.
    const auto add = [&](uint8_t* list, size_t bytes) { listed = spout_list_add(list, bytes, name_); };
    switch (backend_.edit_list(add, kSpoutListWaitMs)) {
      case SpoutListEdit::done:
        if (!listed) error = "the Spout sender list is full";
        break;
      case SpoutListEdit::held:
        error = "another program holds the Spout sender list";
        break;
      case SpoutListEdit::unmapped:
        error = "the Spout sender list cannot be opened";
        break;
    }
  }
  // No error path has put the name in the list, so only the description and the texture need
  // undoing.
  if (!error.empty()) {
    backend_.withdraw_info(name_);
    backend_.release_shared_texture();
    return false;
  }
  announced_ = true;
  announced_name_ = name_;
  width_ = width;
  height_ = height;
  format_ = format;
  return true;
}

void SpoutSender::release_sender() {
  if (!announced_) return;
  // The name to remove is the announced one, since set_sender_name may have changed name_ since.
  const std::string name = announced_name_;
  // A list held by another program keeps the name: receivers find its description gone.
  backend_.edit_list([&](uint8_t* list, size_t bytes) { spout_list_remove(list, bytes, name); }, kSpoutListWaitMs);
  backend_.withdraw_info(name);
  backend_.release_shared_texture();
  announced_ = false;
  announced_name_.clear();
}

void SpoutSender::close_device() {
  device_open_ = false;
  // Ending the wait lets a reopened device announce on its first frame.
  waiting_ = false;
  set_error("");
}

void SpoutSender::set_error(const std::string& error) {
  // A repeated cause changes nothing, so it is reported once; after a success has cleared the
  // error, the same cause is new again.
  if (error == error_) return;
  error_ = error;
  error_is_new_ = !error.empty();
}

bool SpoutSender::take_new_error(std::string& message) {
  if (!error_is_new_) return false;
  error_is_new_ = false;
  message = error_;
  return true;
}
