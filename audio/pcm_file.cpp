/*
 * Turns stored PCM sound into interleaved 32-bit floats. A walk over a WAV file's chunks gathers
 * the sample form and the place of the sound bytes into a SoundTrackInfo; for other files
 * read_sound_track supplies it. PcmFile::open chooses between the two by the first 12 bytes, keeps
 * the reader open for a playable sound and notes the frame at which each chunk starts.
 * PcmFile::read finds chunk and byte offset through that list and hands the raw bytes to
 * convert_pcm_samples; it gives 0 frames until an open has succeeded.
 */
#include "audio/pcm_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
// Assembled byte by byte, so neither alignment nor the host's byte order matters; the casts keep a
// top byte of 0x80 or more from shifting into an int's sign bit.
uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) { return uint64_t(le32(p)) | (uint64_t(le32(p + 4)) << 32); }

// Needs 12 readable bytes; bytes 4 to 7 hold the RIFF size, which is not looked at.
bool is_wav_magic(const uint8_t* h) {
  return (std::memcmp(h, "RIFF", 4) == 0 || std::memcmp(h, "RF64", 4) == 0 || std::memcmp(h, "BW64", 4) == 0) &&
         std::memcmp(h + 8, "WAVE", 4) == 0;
}

const char* wav_format_name(uint16_t tag) {
  switch (tag) {
    case 2: return "ADPCM";
    case 6: return "A-law";
    case 7: return "mu-law";
    case 0x11: return "IMA ADPCM";
    case 0x55: return "MP3";
    case 0xFF:
    case 0x1610: return "AAC";
    case 0x2000: return "AC-3";
    default: return nullptr;
  }
}

}  // namespace

bool is_wav_file(const std::wstring& path) {
  FileReader file;
  uint8_t h[12];
  return file.open(path) && file.read_at(0, h, 12) && is_wav_magic(h);
}

bool read_wav_info(const FileReader& file, SoundTrackInfo& info, std::string& error) {
  uint64_t file_size = 0;
  uint8_t h[12];
  if (!file.size(file_size) || file_size < 12 || !file.read_at(0, h, 12) || !is_wav_magic(h)) {
    error = "not a WAV file";
    return false;
  }
  // 12 bytes of RIFF header and 8 of one chunk header are the least that can hold a chunk.
  if (file_size < 20) {
    error = "WAV file without format or data chunk";
    return false;
  }
  std::vector<uint8_t> format;
  bool have_ds64 = false, have_data = false;
  uint64_t ds64_data = 0, data_offset = 0, data_bytes = 0;
  for (uint64_t p = 12; p + 8 <= file_size;) {
    uint8_t ch[8];
    if (!file.read_at(p, ch, 8)) break;
    uint64_t size = le32(ch + 4);
    if (std::memcmp(ch, "ds64", 4) == 0) {
      // The 64-bit data size sits at bytes 8 to 15 of the body, so a shorter ds64 is passed over.
      if (size > 15) {
        uint8_t body[28];
        const uint32_t n = uint32_t(std::min<uint64_t>(size, 28));
        if (file.read_at(p + 8, body, n)) {
          ds64_data = le64(body + 8);
          have_ds64 = true;
        }
      }
    } else if (std::memcmp(ch, "fmt ", 4) == 0) {
      // Capped at 4096 bytes so that a false chunk size cannot demand a huge buffer; the fields
      // used all lie in the first 26.
      format.resize(size_t(std::min<uint64_t>(size, 4096)));
      if (!format.empty() && !file.read_at(p + 8, format.data(), uint32_t(format.size()))) format.clear();
    } else if (std::memcmp(ch, "data", 4) == 0) {
      // RF64 and BW64 put 0xFFFFFFFF here when the real size is in ds64, which therefore has to
      // come before the data chunk.
      if (size == 0xFFFFFFFFu && have_ds64) size = ds64_data;
      data_offset = p + 8;
      // A size beyond the end of the file is cut to the bytes that are there, so a truncated
      // recording still gives its frames.
      data_bytes = std::min(size, file_size - p - 8);
      have_data = true;
      // When the format has not been seen yet the walk goes on, since it may follow the data.
      if (!format.empty()) break;
    }
    // A size from ds64 can be anything; a walk that would wrap around never moves backwards.
    const uint64_t step = (size + 1) & ~uint64_t(1);
    const uint64_t next = p + 8 + step;
    // Chunks are padded to even length: size 5 steps 6. The largest 64-bit size wraps to step 0,
    // which the second test catches.
    if (next < p + 8 || (step == 0 && size != 0)) break;
    p = next;
  }
  if (format.size() < 16 || !have_data) {
    error = "WAV file without format or data chunk";
    return false;
  }

  SoundTrackInfo s;
  s.fourcc = "WAVE";
  uint16_t tag = le16(&format[0]);
  s.channels = le16(&format[2]);
  s.rate = le32(&format[4]);
  const uint16_t block_align = le16(&format[12]);
  s.bits = le16(&format[14]);
  s.is_float = tag == 3;
  s.big_endian = false;
  s.is_signed = s.bits != 8;
  const uint32_t frame_bytes = s.channels * s.bits / 8;
  // A block align of 0 falls back to the computed size. Any other value must equal it to be
  // playable: stereo 24-bit gives 6 bytes, so samples padded to 4 bytes each (align 8) are refused
  // below.
  s.bytes_per_frame = block_align != 0 ? block_align : frame_bytes;
  char text[48];
  bool short_extensible = false;
  // 0xFFFE marks the extensible form, whose real format tag is the first two bytes of the
  // sub-format at offset 24; hence at least 26 bytes.
  if (tag == 0xFFFE) {
    if (format.size() < 26)
      short_extensible = true;
    else
      tag = le16(&format[24]);
    s.is_float = tag == 3 && !short_extensible;
  }
  if (!short_extensible && (tag == 1 || tag == 3)) {
    std::snprintf(text, sizeof text, "PCM %u-bit%s", s.bits, tag == 3 ? " float" : "");
    s.codec = text;
    const bool bits_ok = tag == 1 ? (s.bits == 8 || s.bits == 16 || s.bits == 24 || s.bits == 32)
                                  : (s.bits == 32 || s.bits == 64);
    if (s.rate >= 1000 && s.rate <= 768000 && s.channels >= 1 && s.channels <= 64 &&
        frame_bytes == s.bytes_per_frame && bits_ok) {
      s.playable = true;
      s.chunks.push_back({data_offset, data_bytes});
      // The checks above leave at least one byte per frame, so this never divides by zero; an
      // incomplete last frame is dropped.
      s.frames = data_bytes / s.bytes_per_frame;
    } else {
      s.problem = "WAV is PCM in a form Nuvra Player does not play";
    }
  } else {
    const char* name = short_extensible ? nullptr : wav_format_name(tag);
    if (name) {
      s.codec = name;
    } else {
      std::snprintf(text, sizeof text, "format 0x%04X", unsigned(tag));
      s.codec = text;
    }
    s.problem = "WAV is " + s.codec + " -- not played (PCM only)";
  }
  // A format that is not played still counts as read: the caller gets true, with playable unset
  // and the reason in problem.
  info = std::move(s);
  return true;
}

bool read_wav_info(const std::wstring& path, SoundTrackInfo& info, std::string& error) {
  FileReader file;
  if (!file.open(path)) {
    error = "cannot open the file";
    return false;
  }
  return read_wav_info(file, info, error);
}

void convert_pcm_samples(const SoundTrackInfo& info, const uint8_t* b, uint64_t samples, float* out) {
  const bool be = info.big_endian;
  if (info.is_float && info.bits == 32) {
    for (uint64_t i = 0; i < samples; ++i, b += 4) {
      uint32_t v = be ? (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3] : le32(b);
      std::memcpy(&out[i], &v, 4);
    }
  } else if (info.is_float) {
    for (uint64_t i = 0; i < samples; ++i, b += 8) {
      uint64_t v = le64(b);
      if (be) {
        uint64_t r = 0;
        for (int k = 0; k < 8; ++k) r = (r << 8) | b[k];
        v = r;
      }
      double d;
      std::memcpy(&d, &v, 8);
      out[i] = float(d);
    }
  } else if (info.bits == 8) {
    for (uint64_t i = 0; i < samples; ++i)
      out[i] = (info.is_signed ? float(int8_t(b[i])) : float(int(b[i]) - 128)) * 0.0078125f;
  } else if (info.bits == 16) {
    for (uint64_t i = 0; i < samples; ++i, b += 2) {
      uint16_t v = be ? uint16_t((b[0] << 8) | b[1]) : le16(b);
      out[i] = float(int16_t(v)) * (1.0f / 32768.0f);
    }
  } else if (info.bits == 24) {
    for (uint64_t i = 0; i < samples; ++i, b += 3) {
      uint32_t v = be ? (uint32_t(b[0]) << 16) | (uint32_t(b[1]) << 8) | b[2]
                      : uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16);
      // Moves the 24-bit sign to bit 31 and back down, so that 0xFFFFFF becomes -1 and 0x800000
      // becomes -8388608, which scales to -1.0.
      int32_t s = int32_t(v << 8) >> 8;
      out[i] = float(s) * (1.0f / 8388608.0f);
    }
  } else {
    for (uint64_t i = 0; i < samples; ++i, b += 4) {
      uint32_t v = be ? (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3] : le32(b);
      // A double holds every 32-bit integer exactly, so rounding happens once, in the step to
      // float.
      out[i] = float(double(int32_t(v)) * (1.0 / 2147483648.0));
    }
  }
}

bool PcmFile::open(const std::wstring& path, std::string& error) {
  chunk_starts.clear();
  if (!handle.open(path, true)) {
    error = "cannot open the file";
    return false;
  }
  // Stamped before the facts are read: whatever a writer does to the file from here on shows when
  // the blocks are read.
  opened = handle.stamp();
  SoundTrackInfo parsed;
  uint8_t h[12];
  const bool wav = handle.read_at(0, h, 12) && is_wav_magic(h);
  const bool ok = wav ? read_wav_info(handle, parsed, error) : read_sound_track(handle, parsed, error);
  if (!ok || !parsed.playable) {
    handle.close();
    if (!ok) return false;
    error = parsed.problem;
    // The facts of an unplayable sound are kept for the caller, though the reader is already
    // closed.
    info = std::move(parsed);
    return false;
  }
  info = std::move(parsed);
  uint64_t start = 0;
  chunk_starts.reserve(info.chunks.size());
  for (const SoundChunk& c : info.chunks) {
    chunk_starts.push_back(start);
    // Counts whole frames per chunk, as read does: chunks of 100 and 50 frames start at 0 and 100.
    start += c.bytes / info.bytes_per_frame;
  }
  return true;
}

uint64_t PcmFile::read(uint64_t first, uint64_t count, float* out) {
  if (!handle.is_open() || first >= info.frames || count == 0 || chunk_starts.empty()) return 0;
  // Finds the first chunk starting after the wanted frame, then steps back one. With starts 0 and
  // 100, frame 120 gives index 2, so chunk 1, and k below is 20.
  size_t i = size_t(std::upper_bound(chunk_starts.begin(), chunk_starts.end(), first) - chunk_starts.begin());
  if (i == 0) return 0;
  --i;
  const uint64_t bpf = info.bytes_per_frame;
  const uint64_t want = std::min(count, info.frames - first);
  uint64_t done = 0;
  for (; i < info.chunks.size() && done < want; ++i) {
    const SoundChunk& c = info.chunks[i];
    const uint64_t k = first + done - chunk_starts[i];
    const uint64_t m = c.bytes / bpf;
    // Passes over chunks too short to hold a whole frame.
    if (k >= m) continue;
    // One read never exceeds what a 32-bit length can ask for.
    const uint64_t n = std::min({m - k, want - done, uint64_t(0xFFFFFFFFu) / bpf});
    read_buffer.resize(size_t(n * bpf));
    // A failed read ends the call with the frames converted so far; the rest of out is left as it
    // was.
    if (!handle.read_at(c.offset + k * bpf, read_buffer.data(), uint32_t(n * bpf))) return done;
    convert_pcm_samples(info, read_buffer.data(), n * info.channels, out + done * info.channels);
    done += n;
    // Cancels the loop's increment, and k is worked out again from done.
    if (n < m - k && done < want) --i;  // the 32-bit cap split this chunk: read on in it
  }
  return done;
}
