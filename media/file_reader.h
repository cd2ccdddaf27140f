#pragma once
// Read-only files with positioned reads: the only place where the Windows and POSIX builds differ.
// Every read names its own offset, so several threads may read one open file at once.
#include <cstdint>
#include <string>

// What shows that a file changed under an open reader: its size and last-write time, looked up by
// its path, so a file copied over the one being read, or moved in its place, shows as well.
struct FileStamp {
  bool exists = false;     // false also when the file cannot be looked at
  uint64_t size = 0;
  int64_t write_time = 0;  // in the system's own units
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && size == o.size && write_time == o.write_time;
  }
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

// The file's stamp now. Looking does not keep the file open, and others may go on writing it.
FileStamp file_stamp(const std::wstring& path);

class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Opens an existing file for reading while others may still read, write, rename or delete it.
  // `sequential` tells the system that the file is read front to back.
  bool open(const std::wstring& path, bool sequential = false);
  // Serves reads from bytes the caller keeps alive (fuzz targets and tests reach the parsers this way).
  void open_memory(const void* data, uint64_t size);
  void close();
  bool is_open() const;
  bool size(uint64_t& out) const;
  // True only when every one of the `length` bytes at `offset` arrived.
  bool read_at(uint64_t offset, void* dest, uint32_t length) const;
  // The stamp of the file this reader has open, whatever its path names now: a writer that copies
  // over it in place shows here at once. Bytes in memory never change.
  FileStamp stamp() const;

 private:
  // The platform's half: the open file's closing, size and positioned reads.
  void close_file();
  bool file_size(uint64_t& out) const;
  bool read_file_at(uint64_t offset, void* dest, uint32_t length) const;
  FileStamp open_file_stamp() const;

  intptr_t handle_ = -1;  // a file descriptor, or a Windows HANDLE (INVALID_HANDLE_VALUE is -1)
  const unsigned char* memory_ = nullptr;
  uint64_t memory_size_ = 0;
  bool in_memory_ = false;
};
