#pragma once
// Our own writer of the media forms ffmpeg and sox cannot make: WAV headers of every kind, QuickTime
// atoms and sample tables (co64, odd sample-to-chunk runs, several tracks), and HAP frames (HAP Q Alpha,
// alpha-only, chunk tables with and without offsets).
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint32_t v);
  Bytes& le16(uint32_t v);
  Bytes& le24(uint32_t v);
  Bytes& le32(uint32_t v);
  Bytes& le64(uint64_t v);
  Bytes& be16(uint32_t v);
  Bytes& be32(uint32_t v);
  Bytes& be64(uint64_t v);
  Bytes& text(const char* s);  // the characters, no terminator
  Bytes& add(const std::vector<uint8_t>& v);
  Bytes& zeros(size_t n);
  size_t size() const { return b.size(); }
};

// ---- WAV ----
struct WavChunk {
  std::string id;
  std::vector<uint8_t> body;
  int64_t size_field = -1;  // the size written in the header; -1: the body's size
};
// The "fmt " body: 16 bytes, or 18 with cbSize, or 40 for the extensible form when sub_format >= 0.
std::vector<uint8_t> wav_fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block_align, uint16_t bits,
                             int sub_format = -1);
std::vector<uint8_t> wav_ds64(uint64_t riff_size, uint64_t data_size, uint64_t samples);
// magic: "RIFF", "RF64" or "BW64"; chunks follow "WAVE" in order, odd bodies padded.
std::vector<uint8_t> wav_file(const char* magic, const std::vector<WavChunk>& chunks);

// ---- QuickTime ----
std::vector<uint8_t> atom(const char* type, const std::vector<uint8_t>& payload);
std::vector<uint8_t> atom64(const char* type, const std::vector<uint8_t>& payload);  // 64-bit size form
std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts);

struct StscEntry {
  uint32_t first_chunk, samples_per_chunk, description;
};
struct SttsEntry {
  uint32_t count, delta;
};

// A track's sample table. Chunk offsets are absolute; frame sizes empty with fixed_size set gives a
// constant-size stsz.
struct TrackTables {
  std::vector<uint8_t> sample_entry;  // one stsd entry, size field included
  std::vector<SttsEntry> stts;
  std::vector<StscEntry> stsc;
  uint32_t fixed_size = 0;
  uint32_t sample_count = 0;  // with fixed_size; else the size table's length
  std::vector<uint32_t> sizes;
  std::vector<uint64_t> chunk_offsets;
  bool co64 = false;
  // Damage for the tests: atoms whose payload is replaced ("mdhd", "stsd", "stco", ...) or left out.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> replace;
  std::vector<std::string> drop;
};

std::vector<uint8_t> video_sample_entry(const char* fourcc, uint16_t width, uint16_t height);
// version 0/1: the 16.16 rate and 16-bit fields; version 2: the double rate and 32-bit fields.
std::vector<uint8_t> sound_sample_entry(const char* fourcc, uint16_t version, uint32_t channels, uint32_t bits,
                                        double rate, uint32_t lpcm_flags = 0,
                                        const std::vector<uint8_t>& extensions = {});
// trak(mdia(mdhd, hdlr, minf(stbl(...)))); mdhd version 1 when `long_mdhd`.
std::vector<uint8_t> track(const char* handler, uint32_t timescale, const TrackTables& t, bool long_mdhd = false);

// A movie file: ftyp, then mdat holding `media` at offset media_offset(), then moov of the tracks.
// Chunk offsets in the tables must already point at their bytes inside the file.
size_t movie_media_offset();
std::vector<uint8_t> movie_file(const std::vector<uint8_t>& media, const std::vector<std::vector<uint8_t>>& tracks);

// ---- HAP ----
std::vector<uint8_t> hap_section(uint8_t type, const std::vector<uint8_t>& payload, bool long_header = false);
struct HapChunkSpec {
  bool snappy = true;
  std::vector<uint8_t> data;  // unpacked bytes
};
// A texture section of `format`: whole (stored or snappy) when one chunk and not `force_chunked`,
// else chunked, with an offset table when `offsets` (the stored chunks then go in reverse order, so
// a reader that ignores the table places them wrongly).
std::vector<uint8_t> hap_texture(uint8_t format, const std::vector<HapChunkSpec>& chunks, bool force_chunked = false,
                                 bool offsets = false);
// Splits `data` into n nearly equal chunks.
std::vector<HapChunkSpec> hap_split(const std::vector<uint8_t>& data, int n, bool snappy);
