/*
 * The POSIX half of the reader: it opens a descriptor, keeps it in handle_ until close_file, and
 * reads with pread, which takes its own offset and leaves the shared file position alone. Size and
 * stamp come from the descriptor, while file_stamp asks the path.
 */
#include "media/file_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Paths arrive as UTF-16 on Windows; here wchar_t holds whole code points, which become UTF-8.
std::string path_to_utf8(const std::wstring& path) {
  std::string out;
  for (wchar_t wc : path) {
    uint32_t c = static_cast<uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // Six bits go into each trailing byte: U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace

bool FileReader::open(const std::wstring& path, bool sequential) {
  close();
  if (path.empty()) return false;
  int fd = ::open(path_to_utf8(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // A directory opens read-only without complaint, so it has to be turned away here, and the
  // descriptor closed before handle_ takes it.
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
#ifdef POSIX_FADV_SEQUENTIAL
  if (sequential) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  handle_ = fd;
  return true;
}

void FileReader::close_file() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

bool FileReader::file_size(uint64_t& out) const {
  struct stat st;
  if (handle_ < 0 || fstat(static_cast<int>(handle_), &st) != 0 || st.st_size < 0) return false;
  out = static_cast<uint64_t>(st.st_size);
  return true;
}

bool FileReader::read_file_at(uint64_t offset, void* dest, uint32_t length) const {
  if (handle_ < 0) return false;
  // Keeps offset + done within the signed range that pread's offset can express.
  if (offset > static_cast<uint64_t>(INT64_MAX) - length) return false;
  auto* p = static_cast<unsigned char*>(dest);
  uint32_t done = 0;
  while (done < length) {
    ssize_t n = pread(static_cast<int>(handle_), p + done, length - done, static_cast<off_t>(offset + done));
    // A signal that interrupts pread before any byte arrives is no failure; the same stretch is
    // asked for again.
    if (n < 0 && errno == EINTR) continue;
    // Zero means the end of the file, so a short read fails even though dest may already be partly
    // written.
    if (n <= 0) return false;
    done += static_cast<uint32_t>(n);
  }
  return true;
}

namespace {

FileStamp stamp_of(const struct stat& st) {
  FileStamp out;
  if (st.st_size < 0) return out;
  out.exists = true;
  out.size = static_cast<uint64_t>(st.st_size);
  // Nanoseconds since the epoch, so two writes within one second can still differ.
  out.write_time = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return out;
}

}  // namespace

FileStamp FileReader::open_file_stamp() const {
  struct stat st;
  if (handle_ < 0 || fstat(static_cast<int>(handle_), &st) != 0) return FileStamp();
  return stamp_of(st);
}

FileStamp file_stamp(const std::wstring& path) {
  struct stat st;
  if (path.empty() || stat(path_to_utf8(path).c_str(), &st) != 0) return FileStamp();
  return stamp_of(st);
}
