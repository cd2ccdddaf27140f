#pragma once
// The "NPNA" ring: one NDI output's sound in shared memory for the NDI sender program, 2 seconds of
// 48 kHz stereo float, the engine time at which the newest sound ends, a sound flag, and 16 stamps
// pairing video frame identities with engine times. Readers in other processes follow an odd/even
// sequence counter; nothing else synchronises them.
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

constexpr uint64_t kNpnaBytes = 768320;
constexpr uint32_t kNpnaFrames = 96000;
constexpr uint32_t kNpnaStamps = 16;

// Byte offsets of the header fields.
namespace npna {
constexpr size_t kMagic = 0, kVersion = 4, kRate = 8, kChannels = 12, kCapacity = 16, kFlag = 20;
constexpr size_t kTotal = 24, kTime = 32, kSequence = 40, kStamps = 48, kNextStamp = 304, kRing = 320;
}  // namespace npna

// The ring logic on a plain view of kNpnaBytes bytes, 8-byte aligned (a mapped view is page aligned).
class NpnaRing {
 public:
  explicit NpnaRing(uint8_t* view) : p_(view) {}

  // Clears the header and writes it, the magic last; the ring's old frames stay.
  void init();
  void clear_magic();
  void set_flag(bool on);
  bool flag() const;
  // Stamp: identity 0 first, then the time, then the identity, so a reader never takes a half stamp.
  void push_frame_time(uint64_t identity, double time);
  // n frames whose first sounds at engine time t. More than the ring holds keeps the newest 96000.
  void write(const float* frames, uint32_t n, double t);
  double time() const;
  uint64_t total() const;
  uint64_t sequence() const;

 private:
  uint8_t* p_;
};

// One NDI output's ring, mapped under its name. Objects of this process that open one name share a count;
// the last to close clears the magic so the sender sees the ring go away.
class NdiAudioShm {
 public:
  NdiAudioShm() = default;
  ~NdiAudioShm();
  NdiAudioShm(const NdiAudioShm&) = delete;
  NdiAudioShm& operator=(const NdiAudioShm&) = delete;

  bool open(const std::wstring& name);
  void set_flag(bool on);
  bool flag() const;
  void push_frame_time(uint64_t identity, double time);
  void write(const float* frames, uint32_t n, double t);
  double time() const;

 private:
  // Counts of this process's objects holding each name open.
  static void registry_add(const std::wstring& name);
  static bool registry_release(const std::wstring& name);  // true when this was the last holder
  static std::mutex& registry_lock();
  static std::map<std::wstring, int32_t>& registry();

  void* mapping_ = nullptr;
  uint8_t* header_ = nullptr;
  uint64_t size_ = 0;
  std::wstring name_;
};
