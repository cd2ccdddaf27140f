/*
 * Draws small pictures into a GPU target, copies each into one of three staging textures and later
 * writes that copy into the shared memory. Each capture publishes before it draws and copies, so a
 * picture normally reaches the memory two captures after it was made. Textures from resize() and
 * an open mapping are both needed before due() lets a picture be taken.
 */
#include "server/view_shm_win.h"

#include <windows.h>

bool ViewShm::open(const std::wstring& name) { return mapping_.open(name); }

void ViewShm::resize(Gpu& gpu, uint32_t width, uint32_t height, uint32_t box) {
  const ViewSize size = fit_view(width, height, box);
  width_ = size.width;
  height_ = size.height;
  // Pending copies have the old size and must not be published with the new width and height.
  slots_.clear();
  ready_ = make_target(gpu, static_cast<int32_t>(width_), static_cast<int32_t>(height_), target_) &&
           target_.width == static_cast<int32_t>(width_) && target_.height == static_cast<int32_t>(height_);
  for (ComPtr<ID3D11Texture2D>& s : staging_) {
    // Kept apart from ready_ so that all three textures are remade even when one fails.
    const bool ok = make_staging(gpu, width_, height_, s);
    ready_ = ready_ && ok;
  }
}

// view_due() comes last because it moves next_ on when it says yes; a view that is not ready must
// not use up its turn.
bool ViewShm::due(double t) { return mapping_.is_open() && ready_ && view_due(t, next_); }

void ViewShm::capture(Gpu& gpu, const RenderTarget* source, double t) {
  begin_picture(gpu, t);
  if (source && source->srv) {
    DrawItem item;
    item.mode = MODE_FINISHED;
    item.colour = source->srv.get();
    item.rect = fit_rect(static_cast<uint32_t>(source->width), static_cast<uint32_t>(source->height), width_,
                         height_);
    gpu.draw(item);
  }
  end_picture(gpu, t);
}

void ViewShm::begin_picture(Gpu& gpu, double t) {
  publish(gpu, t);
  if (!ready_) return;
  gpu.unbind_textures();
  gpu.begin_target(target_.rtv.get(), width_, height_, 1.0f);
}

void ViewShm::end_picture(Gpu& gpu, double t) {
  gpu.unbind_textures();
  if (!ready_) return;
  const int s = slots_.take(t);
  gpu.context->CopyResource(staging_[s].get(), target_.texture.get());
  // Hands the copy to the GPU now, so that it is under way before a later publish() asks for it.
  gpu.context->Flush();
}

void ViewShm::publish(Gpu& gpu, double t) {
  const int s = slots_.oldest();
  if (s < 0 || !mapping_.is_open()) return;
  ID3D11Texture2D* copy = staging_[s].get();
  D3D11_MAPPED_SUBRESOURCE mapped{};
  HRESULT hr = gpu.context->Map(copy, 0, D3D11_MAP_READ, D3D11_MAP_FLAG_DO_NOT_WAIT, &mapped);
  // The first Map returns at once; the blocking one is used when the copy is more than 0.25 s old.
  if (hr == DXGI_ERROR_WAS_STILL_DRAWING && slots_.may_wait(s, t))
    hr = gpu.context->Map(copy, 0, D3D11_MAP_READ, 0, &mapped);
  if (FAILED(hr)) return;  // tried again at the next publication; the copy stays pending
  ViewMemory(mapping_.view())
      .publish(static_cast<const uint8_t*>(mapped.pData), mapped.RowPitch, width_, height_, GetTickCount64());
  gpu.context->Unmap(copy, 0);
  slots_.published(s);
}
