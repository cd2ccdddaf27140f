// The named page-file mapping behind a preview or a view.
#include <windows.h>

#include "server/view_memory.h"

bool ViewMapping::open(const std::wstring& name) {
  // One mapping per object: a second open would overwrite the handle and view the destructor has
  // to release.
  if (view_ || name.empty()) return false;
  HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(kViewBytes),
                                name.c_str());
  if (!m) return false;
  void* view = MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(kViewBytes));
  if (!view) {
    CloseHandle(m);
    return false;
  }
  // Set once both calls have succeeded, so a failed open leaves the object closed and open() can
  // be tried again.
  mapping_ = m;
  view_ = static_cast<uint8_t*>(view);
  return true;
}

ViewMapping::~ViewMapping() {
  if (view_) UnmapViewOfFile(view_);
  if (mapping_) CloseHandle(static_cast<HANDLE>(mapping_));
}
