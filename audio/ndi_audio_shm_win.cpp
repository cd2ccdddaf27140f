// The named page-file mapping behind an NDI output's sound ring.
#include <windows.h>

#include "audio/ndi_audio_shm.h"

bool NdiAudioShm::open(const std::wstring& name) {
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(kNpnaBytes),
                                name.c_str());
  if (!m) return false;
  mapping_ = m;
  void* view = MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(kNpnaBytes));
  // The handle is already in mapping_, so the destructor closes it; after a first open that fails
  // here, header_ is null and name_ empty, and neither ring nor registry is touched.
  if (!view) return false;
  header_ = static_cast<uint8_t*>(view);
  size_ = kNpnaBytes;
  NpnaRing(header_).init();
  name_ = name;
  registry_add(name_);
  return true;
}

NdiAudioShm::~NdiAudioShm() {
  if (!name_.empty()) {
    // The release runs first so the count always drops, and the magic is cleared while the view is
    // still mapped.
    if (registry_release(name_) && header_) NpnaRing(header_).clear_magic();
  } else if (header_) {
    NpnaRing(header_).clear_magic();
  }
  if (header_) UnmapViewOfFile(header_);
  if (mapping_) CloseHandle(static_cast<HANDLE>(mapping_));
}
