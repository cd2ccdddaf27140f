#pragma once
// A Spout sender of the engine's own: what the engine needs of the texture-sharing kit (open on a
// graphics device, name the sender, send a texture, release, close), built on the kit's public
// conventions so that receivers on the same PC find it: the sender's name in the machine's list of
// senders ("SpoutSenderNames", slots of 256 bytes), and beside it a small memory under the sender's
// own name that describes the shared texture (its share handle, size and format).
//
// The device and the shared memories are reached through SpoutBackend, so that the sending logic is
// the same with Direct3D on Windows and with a stand-in in tests. Portable. One thread (the one that
// owns the device).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

constexpr size_t kSpoutNameBytes = 256;     // one slot of the sender list, the name NUL-terminated
constexpr size_t kSpoutMaxSenders = 10;     // the list's slots
constexpr size_t kSpoutListBytes = kSpoutNameBytes * kSpoutMaxSenders;
constexpr size_t kSpoutTextureInfoBytes = 280;
// The sender runs on the thread that renders the show: a list another program holds is waited for
// no longer than a frame can spare, and a sender that could not be announced is tried again a second
// later rather than on every frame.
constexpr uint32_t kSpoutListWaitMs = 2;
constexpr double kSpoutRetrySeconds = 1.0;

// The description of a sender's shared texture: share handle, width, height, format and usage as
// 32-bit words, a 128-character description (unused, zero) and a partner id (unused, zero).
void encode_spout_texture_info(uint8_t* out, uint32_t share_handle, uint32_t width, uint32_t height,
                               uint32_t format);

// The sender list: the name goes into the first free slot (true also when it is there already);
// false when the name is empty, too long for a slot, or the list is full.
bool spout_list_add(uint8_t* list, size_t bytes, const std::string& name);
// Takes the name out; the names after it move up so that the list has no holes.
void spout_list_remove(uint8_t* list, size_t bytes, const std::string& name);
bool spout_list_has(const uint8_t* list, size_t bytes, const std::string& name);

// How an attempt to change the sender list ended.
enum class SpoutListEdit {
  done,      // the list was changed
  held,      // another program held its mutex for longer than the sender may wait
  unmapped,  // the list's memory or its mutex could not be opened
};

// What the sender needs of the graphics device and of shared memory.
class SpoutBackend {
 public:
  virtual ~SpoutBackend() = default;
  // Whether the device can share textures with other processes at all.
  virtual bool device_can_share() = 0;
  // Makes the shared texture (replacing one made before); its 32-bit share handle.
  virtual bool make_shared_texture(uint32_t width, uint32_t height, uint32_t format, uint32_t& handle) = 0;
  virtual void release_shared_texture() = 0;
  // Copies the texture's current picture into the shared texture.
  virtual void copy_to_shared(void* texture) = 0;
  // The memory under the sender's name that holds its texture description.
  virtual bool publish_info(const std::string& name, const uint8_t* info, size_t bytes) = 0;
  virtual void withdraw_info(const std::string& name) = 0;
  // Runs `edit` on the sender list while no other sender changes it, waiting at most `wait_ms` for
  // the list's mutex.
  virtual SpoutListEdit edit_list(const std::function<void(uint8_t* list, size_t bytes)>& edit,
                                  uint32_t wait_ms) = 0;
};

class SpoutSender {
 public:
  explicit SpoutSender(SpoutBackend& backend) : backend_(backend) {}
  ~SpoutSender() {
    release_sender();
    close_device();
  }
  SpoutSender(const SpoutSender&) = delete;
  SpoutSender& operator=(const SpoutSender&) = delete;

  // Takes the device into use: false when it cannot share textures.
  bool open_device();
  void set_sender_name(const std::string& name) { name_ = name; }
  // Publishes the texture's picture at monotonic time `now` (seconds). The first frame, and a frame
  // of another size or format, make the shared texture and announce the sender under its name; an
  // announcement that failed is tried again no sooner than kSpoutRetrySeconds later. False when
  // nothing could be sent.
  bool send_texture(void* texture, uint32_t width, uint32_t height, uint32_t format, double now);
  // The sender disappears for receivers: out of the list, its description withdrawn, its texture gone.
  void release_sender();
  void close_device();

  bool announced() const { return announced_; }
  // Why receivers cannot find the sender; empty while it is announced or before its first frame.
  const std::string& error() const { return error_; }
  // True once for each new cause of failure, with its message: one report however many frames fail.
  bool take_new_error(std::string& message);

 private:
  SpoutBackend& backend_;
  bool device_open_ = false;
  bool announced_ = false;
  std::string name_;
  std::string announced_name_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t format_ = 0;
  bool waiting_ = false;  // until retry_at_, after a failed announcement
  double retry_at_ = 0.0;
  std::string error_;
  bool error_is_new_ = false;

  bool announce(uint32_t width, uint32_t height, uint32_t format, std::string& error);
  void set_error(const std::string& error);
};
