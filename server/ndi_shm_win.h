#pragma once
// One NDI output's frames handed to the NDI sender program through the "NPND" memory, and its sound
// ring ("-audio") beside it. Frames are read back from the GPU through three staging slots mapped
// without waiting, so a busy GPU never holds up the show; a writer thread of its own copies the rows
// into the memory.
//
// Threads: open, send and destruction on the main thread (they use the immediate context); the
// writer touches only the memory and the mapped rows it was handed, under `lock_`.
#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/com_ptr_win.h"
#include "server/ndi_memory.h"
#include "video/gpu_win.h"

class NdiAudioShm;

class NdiShm {
 public:
  NdiShm() = default;
  ~NdiShm();
  NdiShm(const NdiShm&) = delete;
  NdiShm& operator=(const NdiShm&) = delete;

  // Maps the memory under `name` (made when missing; an existing one smaller than this frame size
  // is refused), starts the writer, opens the sound ring and makes the read-back textures. False
  // when the frames cannot be shared; the owner then destroys this object.
  bool open(Gpu& gpu, const std::wstring& name, uint32_t width, uint32_t height, double hz);
  // Hands the output's picture of engine time t on: reclaims the slot the writer finished, hands the
  // oldest read-back slot that maps without waiting, and copies this frame into a free slot (the
  // frame is dropped when all three are busy).
  void send(Gpu& gpu, ID3D11Texture2D* texture, double t);

  bool uyvy() const { return format_ == kNdiUyvy; }
  uint32_t format() const { return format_; }
  // The sound ring, when it could be opened.
  const std::shared_ptr<NdiAudioShm>& audio() const { return audio_; }

 private:
  static constexpr int kSlots = 3;
  struct Mapped {
    const uint8_t* data = nullptr;
    uint32_t pitch = 0;
  };

  bool map_memory(const std::wstring& name, std::string& why);
  bool make_textures(Gpu& gpu);
  void reclaim(ID3D11DeviceContext* context);
  void hand_over(ID3D11DeviceContext* context);
  void copy_into_slot(Gpu& gpu, ID3D11Texture2D* texture, double t);
  void write_frames();

  ID3D11DeviceContext* context_ = nullptr;  // the GPU's immediate context, not owned
  std::thread writer_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;         // under lock_
  bool frame_ready_ = false;  // under lock_
  bool consumed_ = false;     // under lock_
  int handed_ = -1;           // under lock_ while the writer may read it; main thread otherwise
  Mapped colour_map_;         // under lock_
  Mapped alpha_map_;          // under lock_
  double handed_time_ = 0.0;  // under lock_

  HANDLE mapping_ = nullptr;
  uint8_t* header_ = nullptr;
  uint64_t size_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  NdiRate rate_;
  uint32_t format_ = kNdiRgba;
  ComPtr<ID3D11Texture2D> colour_staging_[kSlots];
  ComPtr<ID3D11Texture2D> alpha_staging_[kSlots];
  RenderTarget full_;
  RenderTarget packed_;
  RenderTarget alpha_;
  uint64_t serials_[kSlots] = {0, 0, 0};  // 0 free; else the order the slot was filled in
  double times_[kSlots] = {0, 0, 0};
  std::shared_ptr<NdiAudioShm> audio_;
  uint64_t counter_ = 0;
};
