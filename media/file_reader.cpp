/*
 * Serves one reader interface from two sources: in_memory_ sends a call either to caller-owned
 * bytes or to the platform's private half.
 */
#include "media/file_reader.h"

#include <cstring>

FileReader::~FileReader() { close(); }

void FileReader::open_memory(const void* data, uint64_t size) {
  close();
  memory_ = static_cast<const unsigned char*>(data);
  memory_size_ = size;
  in_memory_ = true;
}

void FileReader::close() {
  close_file();
  memory_ = nullptr;
  memory_size_ = 0;
  in_memory_ = false;
}

bool FileReader::is_open() const { return in_memory_ || handle_ != -1; }

bool FileReader::size(uint64_t& out) const {
  if (!in_memory_) return file_size(out);
  out = memory_size_;
  return true;
}

bool FileReader::read_at(uint64_t offset, void* dest, uint32_t length) const {
  if (!in_memory_) return read_file_at(offset, dest, length);
  // Subtracting after the first test avoids a sum that could wrap: of 10 bytes, offset 8 with
  // length 4 fails because 4 > 2.
  if (offset > memory_size_ || length > memory_size_ - offset) return false;
  if (length) std::memcpy(dest, memory_ + offset, length);
  return true;
}

FileStamp FileReader::stamp() const {
  if (!in_memory_) return open_file_stamp();
  FileStamp out;
  out.exists = true;
  out.size = memory_size_;
  return out;
}
