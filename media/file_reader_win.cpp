#include "media/file_reader.h"

#include <windows.h>

namespace {
HANDLE as_handle(intptr_t h) { return reinterpret_cast<HANDLE>(h); }

// Each reading thread keeps one event for its overlapped reads, so concurrent reads of one file
// never share an event.
struct ReadEvent {
  HANDLE event = nullptr;
  ~ReadEvent() {
    if (event) CloseHandle(event);
  }
};
thread_local ReadEvent read_event;
}  // namespace

bool FileReader::open(const std::wstring& path, bool sequential) {
  close();
  if (path.empty()) return false;
  // Overlapped, because Windows serialises the reads of a handle opened for synchronous I/O: the
  // workers unpacking one frame read their chunks at the same time.
  DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED | (sequential ? FILE_FLAG_SEQUENTIAL_SCAN : 0);
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

void FileReader::close_file() {
  if (handle_ != -1) CloseHandle(as_handle(handle_));
  handle_ = -1;
}

bool FileReader::file_size(uint64_t& out) const {
  LARGE_INTEGER s;
  if (handle_ == -1 || !GetFileSizeEx(as_handle(handle_), &s) || s.QuadPart < 0) return false;
  out = static_cast<uint64_t>(s.QuadPart);
  return true;
}

bool FileReader::read_file_at(uint64_t offset, void* dest, uint32_t length) const {
  if (handle_ == -1) return false;
  if (!read_event.event) read_event.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!read_event.event) return false;
  auto* p = static_cast<unsigned char*>(dest);
  uint32_t done = 0;
  while (done < length) {
    OVERLAPPED ov = {};
    uint64_t at = offset + done;
    ov.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(at >> 32);
    ov.hEvent = read_event.event;
    ResetEvent(read_event.event);
    DWORD got = 0;
    if (!ReadFile(as_handle(handle_), p + done, length - done, nullptr, &ov) && GetLastError() != ERROR_IO_PENDING)
      return false;
    if (!GetOverlappedResult(as_handle(handle_), &ov, &got, TRUE) || got == 0) return false;
    done += got;
  }
  return true;
}

namespace {

FileStamp stamp_of(HANDLE h) {
  FileStamp out;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) return out;
  out.exists = true;
  out.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  out.write_time = static_cast<int64_t>((static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                        info.ftLastWriteTime.dwLowDateTime);
  return out;
}

}  // namespace

FileStamp FileReader::open_file_stamp() const {
  if (handle_ == -1) return FileStamp();
  return stamp_of(as_handle(handle_));
}

FileStamp file_stamp(const std::wstring& path) {
  if (path.empty()) return FileStamp();
  // Asking the open file rather than its folder entry: the entry may lag while a writer has it open.
  HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return FileStamp();
  const FileStamp out = stamp_of(h);
  CloseHandle(h);
  return out;
}
