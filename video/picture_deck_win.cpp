// Still pictures (PNG, JPEG): decoded once through the Windows Imaging Component into immutable
// textures, tiled like a movie when wider or higher than one texture may be.
#include <windows.h>

#include <objbase.h>
#include <wincodec.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/com_ptr_win.h"
#include "video/deck_win.h"
#include "video/picture_limits.h"

namespace {

// COM for this thread, undone on the way out when our call initialised it (also when it answered
// that COM was already initialised, which still counts one use).
struct ComScope {
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

// False with the message when the file's header states a size that is not shown; true when it is
// shown or when the header cannot be read here (the decoder then judges the file).
bool header_size_allowed(const std::wstring& path, std::string& error) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return true;
  std::vector<uint8_t> head(kPictureHeaderBytes);
  DWORD got = 0;
  const BOOL read = ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
  CloseHandle(file);
  uint32_t width = 0, height = 0;
  if (!read || !picture_header_size(head.data(), got, width, height)) return true;
  return picture_size_allowed(width, height, error);
}

}  // namespace

bool Deck::open_picture(Gpu& gpu, const std::wstring& path, std::string& error) {
  // Some decoders (Wine's among them) decode the whole picture as soon as it is opened, so the size
  // the file claims is judged from its header before any decoder sees it.
  if (!header_size_allowed(path, error)) return false;
  ComScope com;
  ComPtr<IWICImagingFactory> factory;
  if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                              reinterpret_cast<void**>(factory.put())))) {
    error = "Windows cannot decode pictures (WIC)";
    return false;
  }
  ComPtr<IWICBitmapDecoder> decoder;
  if (FAILED(factory->CreateDecoderFromFilename(path.c_str(), nullptr, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
                                                decoder.put()))) {
    error = "the picture cannot be opened";
    return false;
  }
  ComPtr<IWICBitmapFrameDecode> frame;
  ComPtr<IWICFormatConverter> converter;
  UINT width = 0, height = 0;
  if (FAILED(decoder->GetFrame(0, frame.put())) || FAILED(factory->CreateFormatConverter(converter.put())) ||
      FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone, nullptr, 0.0,
                                   WICBitmapPaletteTypeCustom)) ||
      FAILED(converter->GetSize(&width, &height)) || width == 0 || height == 0) {
    error = "the picture cannot be read";
    return false;
  }
  // The size comes from the file: check it before anything is allocated for it.
  if (!picture_size_allowed(width, height, error)) return false;

  const uint64_t stride = 4ull * width;
  const uint64_t bytes = stride * height;
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[static_cast<size_t>(bytes)]);
  if (!pixels || FAILED(converter->CopyPixels(nullptr, static_cast<UINT>(stride), static_cast<UINT>(bytes), pixels.get()))) {
    error = "the picture cannot be read";
    return false;
  }

  tiles.clear();
  const std::vector<TileBand> rows = plan_tiles(height, height, gpu.max_texture);
  const std::vector<TileBand> columns = plan_tiles(width, width, gpu.max_texture);
  for (const TileBand& row : rows) {
    for (const TileBand& column : columns) {
      DeckTile tile;
      static_cast<TileArea&>(tile) = tile_area(row, column);
      const D3D11_TEXTURE2D_DESC desc = texture_desc(tile.texture_width, tile.texture_height,
                                                     DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_IMMUTABLE,
                                                     D3D11_BIND_SHADER_RESOURCE);
      D3D11_SUBRESOURCE_DATA data = {};
      data.pSysMem = pixels.get() + stride * tile.texture_y + 4ull * tile.texture_x;
      data.SysMemPitch = static_cast<UINT>(stride);
      if (FAILED(gpu.device->CreateTexture2D(&desc, &data, tile.textures[0].put())) ||
          FAILED(gpu.device->CreateShaderResourceView(tile.textures[0].get(), nullptr, tile.views[0].put()))) {
        tiles.clear();
        error = "the GPU cannot make a texture for the picture";
        return false;
      }
      tiles.push_back(std::move(tile));
    }
  }
  if (tiles.empty()) {
    error = "the picture cannot be laid down";
    return false;
  }
  still = true;
  mode = MODE_RGBA;
  texture_count = 1;
  current_frame = 0;
  track.width = width;
  track.height = height;
  track.fps_num = 60;
  track.fps_den = 1;
  return true;
}
