/*
 * Builds WAV files, QuickTime movies and HAP frames in memory, byte by byte. Small appenders on a
 * shared byte buffer return the buffer, so fields chain in file order. Containers are built from
 * the inside out, because a header states the size of a payload that must exist first. Sizes and
 * tables can be made to disagree with the data on purpose, for tests of damaged files.
 */
#include "media_writer.h"

#include <snappy-c.h>

#include <cstddef>
#include <cstring>

Bytes& Bytes::u8(uint32_t v) {
  // Keeps the low 8 bits only, so the wider writers pass shifted values unmasked: le16(0x1234)
  // appends 34 12, be16 appends 12 34.
  b.push_back(uint8_t(v));
  return *this;
}
Bytes& Bytes::le16(uint32_t v) { return u8(v).u8(v >> 8); }
Bytes& Bytes::le24(uint32_t v) { return u8(v).u8(v >> 8).u8(v >> 16); }
Bytes& Bytes::le32(uint32_t v) { return le16(v).le16(v >> 16); }
Bytes& Bytes::le64(uint64_t v) { return le32(uint32_t(v)).le32(uint32_t(v >> 32)); }
Bytes& Bytes::be16(uint32_t v) { return u8(v >> 8).u8(v); }
Bytes& Bytes::be32(uint32_t v) { return be16(v >> 16).be16(v); }
Bytes& Bytes::be64(uint64_t v) { return be32(uint32_t(v >> 32)).be32(uint32_t(v)); }
Bytes& Bytes::text(const char* s) {
  b.insert(b.end(), s, s + std::strlen(s));
  return *this;
}
Bytes& Bytes::add(const std::vector<uint8_t>& v) {
  b.insert(b.end(), v.begin(), v.end());
  return *this;
}
Bytes& Bytes::zeros(size_t n) {
  b.insert(b.end(), n, 0);
  return *this;
}

std::vector<uint8_t> wav_fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t block_align, uint16_t bits,
                             int sub_format) {
  Bytes f;
  f.le16(tag).le16(channels).le32(rate).le32(rate * block_align).le16(block_align).le16(bits);
  if (sub_format >= 0) {
    // 22 counts the extension bytes that follow: 2 for the valid bits, 4 for the channel mask, 2
    // for the sub-format and 14 for the rest of its GUID. With the 18 bytes before them the body
    // is 40.
    f.le16(22).le16(bits).le32(channels == 2 ? 3 : 0).le16(uint32_t(sub_format));
    const uint8_t guid_rest[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    f.b.insert(f.b.end(), guid_rest, guid_rest + 14);
  }
  return f.b;
}

std::vector<uint8_t> wav_ds64(uint64_t riff_size, uint64_t data_size, uint64_t samples) {
  // The closing zero is the length of an empty chunk size table.
  return Bytes().le64(riff_size).le64(data_size).le64(samples).le32(0).b;
}

std::vector<uint8_t> wav_file(const char* magic, const std::vector<WavChunk>& chunks) {
  Bytes body;
  for (const WavChunk& c : chunks) {
    // A size_field of 0 or more may contradict the body, which is still written whole.
    body.text(c.id.c_str()).le32(c.size_field >= 0 ? uint32_t(c.size_field) : uint32_t(c.body.size())).add(c.body);
    // The pad byte follows the real body length and is not counted in the chunk's own size, but it
    // does count in the file size below.
    if (c.body.size() % 2) body.u8(0);
  }
  return Bytes().text(magic).le32(uint32_t(body.size() + 4)).text("WAVE").add(body.b).b;
}

std::vector<uint8_t> atom(const char* type, const std::vector<uint8_t>& payload) {
  return Bytes().be32(uint32_t(payload.size() + 8)).text(type).add(payload).b;
}

std::vector<uint8_t> atom64(const char* type, const std::vector<uint8_t>& payload) {
  // A 32-bit size of 1 says that the real size follows the type as 64 bits, which makes the header
  // 16 bytes instead of 8.
  return Bytes().be32(1).text(type).be64(payload.size() + 16).add(payload).b;
}

std::vector<uint8_t> concat(const std::vector<std::vector<uint8_t>>& parts) {
  Bytes out;
  for (const auto& p : parts) out.add(p);
  return out.b;
}

std::vector<uint8_t> video_sample_entry(const char* fourcc, uint16_t width, uint16_t height) {
  Bytes e;
  // 86 is the length of everything written here, so a field added or removed must change it.
  e.be32(86).text(fourcc).zeros(6).be16(1);         // header, reserved, data reference index
  e.be16(0).be16(0).text("none").be32(0).be32(1024);  // version, revision, vendor, qualities
  e.be16(width).be16(height).be32(72 << 16).be32(72 << 16).be32(0).be16(1);
  e.zeros(32).be16(24).be16(0xFFFF);                // compressor name, depth, colour table
  return e.b;
}

std::vector<uint8_t> sound_sample_entry(const char* fourcc, uint16_t version, uint32_t channels, uint32_t bits,
                                        double rate, uint32_t lpcm_flags, const std::vector<uint8_t>& extensions) {
  Bytes e;
  // The size stays 0 until the extensions are in and is patched at the end.
  e.be32(0).text(fourcc).zeros(6).be16(1).be16(version).be16(0).be32(0);
  if (version == 2) {
    uint64_t raw;
    std::memcpy(&raw, &rate, 8);
    // Version 2 puts fixed values in the old 16-bit fields; the real rate, channels and bits
    // follow in wider ones. 72 is the entry's length without extensions.
    e.be16(3).be16(16).be16(0xFFFE).be16(0).be32(65536).be32(72);
    e.be64(raw).be32(channels).be32(0x7F000000).be32(bits).be32(lpcm_flags).be32(channels * bits / 8).be32(1);
  } else {
    // The 16.16 form holds rates below 65536 only, so higher ones need version 2.
    e.be16(channels).be16(bits).be16(0).be16(0).be32(uint32_t(rate * 65536.0));
    if (version == 1) e.be32(1).be32(bits / 8).be32(channels * bits / 8).be32(bits / 8);
  }
  e.add(extensions);
  const uint32_t size = uint32_t(e.size());
  e.b[0] = uint8_t(size >> 24);
  e.b[1] = uint8_t(size >> 16);
  e.b[2] = uint8_t(size >> 8);
  e.b[3] = uint8_t(size);
  return e.b;
}

std::vector<uint8_t> track(const char* handler, uint32_t timescale, const TrackTables& t, bool long_mdhd) {
  Bytes mdhd;
  // Version 1 widens both dates and the duration to 64 bits, which moves the timescale from byte
  // 12 to byte 20.
  if (long_mdhd)
    mdhd.u8(1).zeros(3).be64(0).be64(0).be32(timescale).be64(0).be16(0).be16(0);
  else
    mdhd.u8(0).zeros(3).be32(0).be32(0).be32(timescale).be32(0).be16(0).be16(0);
  Bytes hdlr;
  hdlr.be32(0).text("mhlr").text(handler).be32(0).be32(0).be32(0).u8(0);

  Bytes stsd, stts, stsc, stsz, stco;
  stsd.be32(0).be32(1).add(t.sample_entry);
  stts.be32(0).be32(uint32_t(t.stts.size()));
  for (auto& e : t.stts) stts.be32(e.count).be32(e.delta);
  stsc.be32(0).be32(uint32_t(t.stsc.size()));
  for (auto& e : t.stsc) stsc.be32(e.first_chunk).be32(e.samples_per_chunk).be32(e.description);
  if (t.sizes.empty()) {
    stsz.be32(0).be32(t.fixed_size).be32(t.sample_count);
  } else {
    stsz.be32(0).be32(0).be32(uint32_t(t.sizes.size()));
    for (uint32_t s : t.sizes) stsz.be32(s);
  }
  stco.be32(0).be32(uint32_t(t.chunk_offsets.size()));
  for (uint64_t o : t.chunk_offsets) t.co64 ? stco.be64(o) : stco.be32(uint32_t(o));

  // Dropping wins over replacing, and a dropped atom adds no bytes to its parent. Replacing a
  // container such as "stbl" discards the children built for it. With co64 set the offset table
  // goes by "co64", so an edit of "stco" does not touch it.
  auto box = [&t](const char* type, const std::vector<uint8_t>& payload) {
    for (const auto& d : t.drop)
      if (d == type) return std::vector<uint8_t>();
    for (const auto& r : t.replace)
      if (r.first == type) return atom(type, r.second);
    return atom(type, payload);
  };
  auto stbl = box("stbl", concat({box("stsd", stsd.b), box("stts", stts.b), box("stsc", stsc.b), box("stsz", stsz.b),
                                  box(t.co64 ? "co64" : "stco", stco.b)}));
  auto mdia = box("mdia", concat({box("mdhd", mdhd.b), box("hdlr", hdlr.b), box("minf", stbl)}));
  return box("trak", mdia);
}

// The ftyp atom takes 8 + 12 bytes and the mdat header 8, so media starts at byte 28. A change to
// ftyp in movie_file must be made here too.
size_t movie_media_offset() { return 20 + 8; }

std::vector<uint8_t> movie_file(const std::vector<uint8_t>& media, const std::vector<std::vector<uint8_t>>& tracks) {
  Bytes ftyp;
  ftyp.text("qt  ").be32(0x200).text("qt  ");
  // mdat comes before moov so that chunk offsets do not depend on how large the tables grow.
  return concat({atom("ftyp", ftyp.b), atom("mdat", media), atom("moov", concat(tracks))});
}

std::vector<uint8_t> hap_section(uint8_t type, const std::vector<uint8_t>& payload, bool long_header) {
  Bytes s;
  // A 24-bit length of 0 announces the 32-bit length after the type. An empty payload therefore
  // needs the long form as well, as does one that 24 bits cannot express.
  if (long_header || payload.empty() || payload.size() > 0xFFFFFF)
    s.le24(0).u8(type).le32(uint32_t(payload.size()));
  else
    s.le24(uint32_t(payload.size())).u8(type);
  return s.add(payload).b;
}

namespace {
std::vector<uint8_t> stored(const HapChunkSpec& c) {
  if (!c.snappy) return c.data;
  std::vector<uint8_t> out(snappy_max_compressed_length(c.data.size()));
  // n goes in as the buffer's capacity and comes back as the packed length.
  size_t n = out.size();
  snappy_compress(reinterpret_cast<const char*>(c.data.data()), c.data.size(), reinterpret_cast<char*>(out.data()),
                  &n);
  out.resize(n);
  return out;
}
}  // namespace

std::vector<uint8_t> hap_texture(uint8_t format, const std::vector<HapChunkSpec>& chunks, bool force_chunked,
                                 bool offsets) {
  if (chunks.size() == 1 && !force_chunked)
    return hap_section(uint8_t((chunks[0].snappy ? 0xB0 : 0xA0) | format), stored(chunks[0]));
  std::vector<std::vector<uint8_t>> data;
  for (const auto& c : chunks) data.push_back(stored(c));
  Bytes compressors, sizes, offset_table, body;
  for (size_t i = 0; i < chunks.size(); ++i) {
    compressors.u8(chunks[i].snappy ? 0x0B : 0x0A);
    sizes.le32(uint32_t(data[i].size()));
  }
  if (offsets) {
    // Reverse storage order: chunk i's offset is the total size of the chunks after it.
    std::vector<uint32_t> at(chunks.size());
    uint32_t pos = 0;
    // Sizes 10, 20 and 30 give offsets 50, 30 and 0, with chunk 2 stored first.
    for (size_t i = chunks.size(); i-- > 0;) {
      at[i] = pos;
      body.add(data[i]);
      pos += uint32_t(data[i].size());
    }
    for (uint32_t a : at) offset_table.le32(a);
  } else {
    for (const auto& d : data) body.add(d);
  }
  Bytes instructions;
  instructions.add(hap_section(0x02, compressors.b)).add(hap_section(0x03, sizes.b));
  if (offsets) instructions.add(hap_section(0x04, offset_table.b));
  // The instructions come before the chunk data, and the offsets above count from where that data
  // starts.
  return hap_section(uint8_t(0xC0 | format), concat({hap_section(0x01, instructions.b), body.b}));
}

std::vector<HapChunkSpec> hap_split(const std::vector<uint8_t>& data, int n, bool snappy) {
  std::vector<HapChunkSpec> out;
  size_t begin = 0;
  for (int i = 0; i < n; ++i) {
    // Multiplying before dividing spreads the remainder and ends exactly at the last byte: 10
    // bytes in 3 chunks end at 3, 6 and 10.
    size_t end = data.size() * size_t(i + 1) / size_t(n);
    out.push_back({snappy, std::vector<uint8_t>(data.begin() + std::ptrdiff_t(begin), data.begin() + std::ptrdiff_t(end))});
    begin = end;
  }
  return out;
}
