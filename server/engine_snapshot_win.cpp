// The snapshot: the composition or an offscreen output read back at once and reduced to a grid of
// average colours, so the client can check what is shown without reading whole pictures.
#include "server/engine_outputs_win.h"
#include "server/snapshot_grid.h"

// Works in three steps: pick the source texture, copy it into a staging texture the CPU can read,
// then average the mapped rows into cells. The reply is filled only after the map has succeeded,
// so a failed call sets just the error.
bool EngineOutputs::snapshot(int cols, int rows, const std::string& output_id, JsonValue& reply, std::string& error) {
  ID3D11Texture2D* source = nullptr;
  uint32_t width = 0, height = 0;
  ComPtr<ID3D11Texture2D> output_staging;
  ID3D11Texture2D* staging = nullptr;
  if (!output_id.empty()) {
    const OutputEntry* found = nullptr;
    for (const OutputEntry& entry : outputs_)
      if (entry.id == output_id && entry.output) found = &entry;
    // An unknown id, a closed output and an open one that is not offscreen all end here with the
    // same message.
    if (!found || !found->output->offscreen || !found->output->offscreen_texture) {
      error = "only an open offscreen output can be read back";
      return false;
    }
    source = found->output->offscreen_texture.get();
    width = static_cast<uint32_t>(found->output->width);
    height = static_cast<uint32_t>(found->output->height);
    if (!make_staging(gpu_, width, height, output_staging)) {
      error = "cannot read the output back";
      return false;
    }
    staging = output_staging.get();
  } else {
    source = composition_.texture.get();
    width = static_cast<uint32_t>(composition_.width);
    height = static_cast<uint32_t>(composition_.height);
    D3D11_TEXTURE2D_DESC desc{};
    if (composition_staging_) composition_staging_->GetDesc(&desc);
    // The composition's staging texture is kept between calls and made again only when the size
    // differs, as after a change from 1920 x 1080 to 1280 x 720, because CopyResource needs equal
    // dimensions.
    if (!composition_staging_ || desc.Width != width || desc.Height != height) {
      if (!source || !make_staging(gpu_, width, height, composition_staging_)) {
        composition_staging_.reset();
        error = "cannot read the composition back";
        return false;
      }
    }
    staging = composition_staging_.get();
  }

  // The copy is only queued here; Map, called without the do-not-wait flag, blocks this thread
  // until the GPU has finished it.
  gpu_.context->CopyResource(staging, source);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(gpu_.context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
    error = "cannot read the picture back";
    return false;
  }
  // Rows in mapped memory can be padded, so RowPitch goes along with the width. The averages must
  // be taken before Unmap, which ends the validity of pData. The order here is rows, then cols,
  // the reverse of this method's parameters.
  const auto cells = snapshot_cells(static_cast<const uint8_t*>(mapped.pData), mapped.RowPitch, width, height,
                                    rows, cols);
  gpu_.context->Unmap(staging, 0);

  JsonValue grid = JsonValue::make_array();
  for (const auto& cell : cells) {
    JsonValue rgb = JsonValue::make_array();
    for (double v : cell) rgb.push(JsonValue::make_number(v));
    grid.push(std::move(rgb));
  }
  reply.set("cells", std::move(grid));
  reply.set("width", JsonValue::make_number(width));
  reply.set("height", JsonValue::make_number(height));
  return true;
}
