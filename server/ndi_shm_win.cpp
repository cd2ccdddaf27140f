/*
 * Carries an output's pictures from the GPU into shared memory without making the drawing thread
 * wait. Each send() takes back the slot the writer has finished with, hands it the oldest finished
 * copy, and starts a GPU copy of the new picture into a free slot. The writer thread touches only
 * mapped bytes and the shared memory, while all calls on the device context stay with the caller
 * of send(). One slot at most is mapped at a time, and lock_ guards the flags and pointers that
 * pass between the two threads.
 */
#include "server/ndi_shm_win.h"

#include <cstdlib>

#include "audio/ndi_audio_shm.h"

bool NdiShm::open(Gpu& gpu, const std::wstring& name, uint32_t width, uint32_t height, double hz) {
  context_ = gpu.context.get();
  width_ = width;
  height_ = height;
  rate_ = ndi_frame_rate(hz);
  size_ = ndi_memory_bytes(width, height);
  if (name.empty() || !gpu.device || !gpu.context) return false;
  std::string why;
  if (!map_memory(name, why)) return false;

  // The writer sleeps until hand_over() raises frame_ready_, so it reads neither the format nor
  // the sound ring before open() has set them.
  writer_ = std::thread([this] { write_frames(); });

  // The sound ring is a companion: an output without it still shares its pictures.
  auto ring = std::make_shared<NdiAudioShm>();
  if (ring->open(name + L"-audio")) audio_ = std::move(ring);

  format_ = ndi_format(width, std::getenv("NUVRAPLAYER_NDI_RGBA"));
  return make_textures(gpu);
}

bool NdiShm::map_memory(const std::wstring& name, std::string& why) {
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size_ >> 32),
                                static_cast<DWORD>(size_ & 0xffffffffu), name.c_str());
  if (!m) return false;
  // Asked right after the creation, before another system call can replace the error code; an
  // existing mapping still returns a valid handle.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  // A mapping of that name made earlier for a smaller picture keeps its size: map all of it and
  // refuse it when it cannot hold this picture, rather than write past its end.
  void* view = MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, existed ? 0 : static_cast<SIZE_T>(size_));
  if (view && existed) {
    MEMORY_BASIC_INFORMATION info{};
    // The region is the whole view rounded up to pages, so it is compared as "at least" the size
    // needed.
    if (VirtualQuery(view, &info, sizeof info) == 0 || info.RegionSize < size_) {
      UnmapViewOfFile(view);
      view = nullptr;
    }
  }
  if (!view) {
    CloseHandle(m);
    return false;
  }
  mapping_ = m;
  header_ = static_cast<uint8_t*>(view);
  return true;
}

bool NdiShm::make_textures(Gpu& gpu) {
  for (int i = 0; i < kSlots; ++i) {
    if (format_ == kNdiRgba) {
      if (!make_staging(gpu, width_, height_, colour_staging_[i])) return false;
      continue;
    }
    // One texel holds two UYVY pixels or four alpha values: a width of 1920 needs 960 and 480
    // texels a row.
    if (!make_staging(gpu, width_ / 2, height_, colour_staging_[i]) ||
        !make_staging(gpu, width_ / 4, height_, alpha_staging_[i]))
      return false;
  }
  if (format_ == kNdiUyvy) {
    const int32_t w = static_cast<int32_t>(width_), h = static_cast<int32_t>(height_);
    if (!make_target(gpu, w, h, full_) || !make_target(gpu, w / 2, h, packed_) || !make_target(gpu, w / 4, h, alpha_))
      return false;
  }
  return true;
}

NdiShm::~NdiShm() {
  if (writer_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    // The join has to come before the unmapping below, since the writer may still be copying from
    // the mapped slot into the view.
    writer_.join();
  }
  // The writer is gone: nothing can write into the memory or read a mapped slot any more.
  if (handed_ >= 0 && context_) {
    context_->Unmap(colour_staging_[handed_].get(), 0);
    if (alpha_staging_[handed_]) context_->Unmap(alpha_staging_[handed_].get(), 0);
  }
  if (header_) {
    // The magic goes while the view is still mapped, so a reader with its own view of the memory
    // can tell that the output closed.
    NdiMemory(header_, size_).clear_magic();
    UnmapViewOfFile(header_);
  }
  if (mapping_) CloseHandle(mapping_);
  audio_.reset();
  full_ = RenderTarget{};
  packed_ = RenderTarget{};
  alpha_ = RenderTarget{};
}

void NdiShm::send(Gpu& gpu, ID3D11Texture2D* texture, double t) {
  if (!header_ || !texture || !context_) return;
  // Reclaiming first lets one call free a slot, hand over the next and fill the free one.
  reclaim(context_);
  hand_over(context_);
  copy_into_slot(gpu, texture, t);
}

void NdiShm::reclaim(ID3D11DeviceContext* context) {
  if (handed_ < 0) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    // The writer is still reading the mapped rows; the slot stays mapped and a later send() asks
    // again.
    if (!consumed_) return;
  }
  context->Unmap(colour_staging_[handed_].get(), 0);
  if (alpha_staging_[handed_]) context->Unmap(alpha_staging_[handed_].get(), 0);
  serials_[handed_] = 0;
  handed_ = -1;
}

void NdiShm::hand_over(ID3D11DeviceContext* context) {
  if (handed_ >= 0) return;
  int oldest = -1;
  // Serials only grow and 0 marks a free slot, so the lowest other number is the oldest picture:
  // of 5, 3 and 0 the 3 is taken. This keeps the frames in order.
  for (int i = 0; i < kSlots; ++i)
    if (serials_[i] != 0 && (oldest < 0 || serials_[i] < serials_[oldest])) oldest = i;
  if (oldest < 0) return;
  // A slot the GPU is still copying into waits for a later frame instead of stalling this one.
  D3D11_MAPPED_SUBRESOURCE colour{}, alpha{};
  if (FAILED(context->Map(colour_staging_[oldest].get(), 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &colour)))
    return;
  if (format_ == kNdiUyvy &&
      FAILED(context->Map(alpha_staging_[oldest].get(), 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &alpha))) {
    // Colour and alpha go over together or not at all; a colour slot left mapped here would have
    // no owner to unmap it.
    context->Unmap(colour_staging_[oldest].get(), 0);
    return;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    colour_map_ = {static_cast<const uint8_t*>(colour.pData), colour.RowPitch};
    alpha_map_ = {static_cast<const uint8_t*>(alpha.pData), alpha.RowPitch};
    handed_time_ = times_[oldest];
    frame_ready_ = true;
    consumed_ = false;
    handed_ = oldest;
  }
  wake_.notify_one();
}

void NdiShm::copy_into_slot(Gpu& gpu, ID3D11Texture2D* texture, double t) {
  int slot = -1;
  for (int i = 0; i < kSlots && slot < 0; ++i)
    if (serials_[i] == 0) slot = i;
  if (slot < 0) return;  // the writer is behind: this frame is dropped, the older ones keep their order
  if (format_ == kNdiRgba) {
    context_->CopyResource(colour_staging_[slot].get(), texture);
  } else {
    // Both packing draws sample full_, so colour and alpha come from the same picture even if the
    // caller draws into its texture again.
    context_->CopyResource(full_.texture.get(), texture);
    DrawItem pack;
    pack.mode = MODE_NDI_UYVY;
    pack.straight = true;
    pack.point = true;
    pack.colour = full_.srv.get();
    gpu.begin_target(packed_.rtv.get(), width_ / 2, height_, 0.0f);
    gpu.draw(pack);
    gpu.unbind_textures();
    pack.mode = MODE_NDI_ALPHA;
    gpu.begin_target(alpha_.rtv.get(), width_ / 4, height_, 0.0f);
    gpu.draw(pack);
    gpu.unbind_textures();
    context_->CopyResource(colour_staging_[slot].get(), packed_.texture.get());
    context_->CopyResource(alpha_staging_[slot].get(), alpha_.texture.get());
  }
  // Incremented before use, so a filled slot never gets the 0 that marks a free one.
  serials_[slot] = ++counter_;
  times_[slot] = t;
  // Submits the copy now; left in the command queue, it might not be finished when a later
  // hand_over() tries to map the slot without waiting.
  context_->Flush();
}

void NdiShm::write_frames() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stop_) {
    // Checked again after each wake-up, because a condition variable may wake without a
    // notification.
    if (!frame_ready_) {
      wake_.wait(hold);
      continue;
    }
    const Mapped colour = colour_map_, alpha = alpha_map_;
    const double time = handed_time_;
    frame_ready_ = false;
    // The long copy runs without the lock, so send() is never held up by it; consumed_ is still
    // false and keeps the slot mapped.
    hold.unlock();
    const uint64_t sequence = NdiMemory(header_, size_).write_frame(
        format_, width_, height_, rate_, {colour.data, colour.pitch, alpha.data, alpha.pitch});
    // The time goes out under the sequence the frame was published with, so the two can be
    // matched; a refused frame returns 0 and gets no time.
    if (sequence != 0 && audio_) audio_->push_frame_time(sequence, time);
    hold.lock();
    // Set even when the frame was refused, otherwise the slot would never be reclaimed and no
    // further picture handed over.
    consumed_ = true;
  }
}
