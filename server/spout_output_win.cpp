#include "server/spout_output_win.h"

#include <windows.h>
#include <dxgi.h>

#include <cstring>
#include <map>

#include "base/com_ptr_win.h"
#include "base/wide_text_win.h"
#include "server/spout_sender.h"
#include "video/gpu_win.h"

namespace {

struct Memory {
  HANDLE mapping = nullptr;
  uint8_t* view = nullptr;
};

bool open_memory(const std::wstring& name, size_t bytes, Memory& m) {
  m.mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(bytes),
                                 name.c_str());
  if (!m.mapping) return false;
  m.view = static_cast<uint8_t*>(MapViewOfFile(m.mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes));
  if (!m.view) {
    CloseHandle(m.mapping);
    m.mapping = nullptr;
    return false;
  }
  return true;
}

void close_memory(Memory& m) {
  if (m.view) UnmapViewOfFile(m.view);
  if (m.mapping) CloseHandle(m.mapping);
  m = Memory{};
}

}  // namespace

SpoutListEdit edit_spout_sender_list(const std::function<void(uint8_t*, size_t)>& edit, uint32_t wait_ms) {
  HANDLE mutex = CreateMutexW(nullptr, FALSE, L"SpoutSenderNames_mutex");
  if (!mutex) return SpoutListEdit::unmapped;
  const DWORD waited = WaitForSingleObject(mutex, wait_ms);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return SpoutListEdit::held;
  }
  Memory list;
  const bool mapped = open_memory(L"SpoutSenderNames", kSpoutListBytes, list);
  if (mapped) edit(list.view, kSpoutListBytes);
  // The list lives as long as some sender or receiver holds it; a sender that leaves last takes it along.
  close_memory(list);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return mapped ? SpoutListEdit::done : SpoutListEdit::unmapped;
}

// The sender's device and memories on Windows: a shared Direct3D 11 texture, the description under
// the sender's name, and the machine's sender list, changed only while its mutex is held.
class Direct3DSpoutBackend : public SpoutBackend {
 public:
  ~Direct3DSpoutBackend() override {
    for (auto& [name, memory] : infos_) close_memory(memory);
  }

  void use(ID3D11Device* device) {
    shared_.reset();
    context_.reset();
    device_ = device;
    if (device_) device_->GetImmediateContext(context_.put());
  }

  bool device_can_share() override {
    if (!device_ || !context_) return false;
    // Sharing needs a share handle for a texture; a device (or a system) that cannot give one
    // cannot send to any receiver.
    ComPtr<ID3D11Texture2D> probe;
    uint32_t handle = 0;
    return make(16, 16, DXGI_FORMAT_R8G8B8A8_UNORM, probe, handle);
  }

  bool make_shared_texture(uint32_t width, uint32_t height, uint32_t format, uint32_t& handle) override {
    shared_.reset();
    return make(width, height, static_cast<DXGI_FORMAT>(format), shared_, handle);
  }

  void release_shared_texture() override { shared_.reset(); }

  void copy_to_shared(void* texture) override {
    if (!shared_ || !context_) return;
    context_->CopyResource(shared_.get(), static_cast<ID3D11Texture2D*>(texture));
    // Receivers open the texture on their own devices: the copy must reach the GPU now.
    context_->Flush();
  }

  bool publish_info(const std::string& name, const uint8_t* info, size_t bytes) override {
    Memory& m = infos_[name];
    if (!m.view && !open_memory(utf8_to_wide(name), bytes, m)) {
      infos_.erase(name);
      return false;
    }
    std::memcpy(m.view, info, bytes);
    return true;
  }

  void withdraw_info(const std::string& name) override {
    auto found = infos_.find(name);
    if (found == infos_.end()) return;
    close_memory(found->second);
    infos_.erase(found);
  }

  SpoutListEdit edit_list(const std::function<void(uint8_t*, size_t)>& edit, uint32_t wait_ms) override {
    return edit_spout_sender_list(edit, wait_ms);
  }

 private:
  bool make(uint32_t width, uint32_t height, DXGI_FORMAT format, ComPtr<ID3D11Texture2D>& texture,
            uint32_t& handle) {
    D3D11_TEXTURE2D_DESC desc = texture_desc(width, height, format, D3D11_USAGE_DEFAULT,
                                             D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;
    if (FAILED(device_->CreateTexture2D(&desc, nullptr, texture.put()))) return false;
    ComPtr<IDXGIResource> resource;
    HANDLE shared = nullptr;
    if (FAILED(texture->QueryInterface(__uuidof(IDXGIResource), reinterpret_cast<void**>(resource.put()))) ||
        FAILED(resource->GetSharedHandle(&shared)) || !shared) {
      texture.reset();
      return false;
    }
    // Share handles of this kind fit 32 bits, which is how the sender list's description holds them.
    handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(shared));
    return true;
  }

  ID3D11Device* device_ = nullptr;  // the engine's, not owned
  ComPtr<ID3D11DeviceContext> context_;
  ComPtr<ID3D11Texture2D> shared_;
  std::map<std::string, Memory> infos_;
};

SpoutOutput::SpoutOutput()
    : backend_(std::make_unique<Direct3DSpoutBackend>()), sender_(std::make_unique<SpoutSender>(*backend_)) {}

SpoutOutput::~SpoutOutput() {
  close();
  sender_.reset();  // before the backend it uses
}

bool SpoutOutput::open(ID3D11Device* device, const std::string& name, unsigned, unsigned, std::string& error) {
  if (open_) {
    sender_->release_sender();
    sender_->close_device();
    open_ = false;
  }
  name_.clear();
  if (!device) {
    error = "no graphics device";
    return false;
  }
  if (name.empty()) {
    error = "a Spout sender needs a name";
    return false;
  }
  backend_->use(device);
  if (!sender_->open_device()) {
    error = "Direct3D could not be shared with Spout";
    return false;
  }
  sender_->set_sender_name(name);
  open_ = true;
  name_ = name;
  return true;
}

void SpoutOutput::send(ID3D11Texture2D* texture, double now) {
  if (!open_ || !texture) return;
  D3D11_TEXTURE2D_DESC desc{};
  texture->GetDesc(&desc);
  sender_->send_texture(texture, desc.Width, desc.Height, static_cast<uint32_t>(desc.Format), now);
}

const std::string& SpoutOutput::error() const { return sender_->error(); }

bool SpoutOutput::take_new_error(std::string& message) { return sender_->take_new_error(message); }

void SpoutOutput::close() {
  if (open_) {
    sender_->release_sender();
    sender_->close_device();
    open_ = false;
  }
  name_.clear();
}
