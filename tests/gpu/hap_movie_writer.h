/*
 * Builds a whole movie as bytes in memory, from the inside out: put16 and put32 append fields to a
 * payload, atom puts a header before it, and cat joins neighbours. The sample table must give the
 * frames' place in the file, which depends on the length of the headers ahead of them, so movie
 * builds those headers twice. The HAP sections inside the frames come from section, which uses the
 * opposite byte order.
 */
#pragma once
// Writes the smallest QuickTime movie the reader accepts around frames we build ourselves: the HAP
// forms ffmpeg cannot write (HAP Q Alpha, alpha-only). Header first, then the frames in one chunk.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace hap_movie {

// High byte first, as QuickTime atoms need: 600 becomes 00 00 02 58.
inline void put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}
inline void put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v >> 8));
  b.push_back(uint8_t(v));
}
// The size counts its own 8-byte header, so a payload of 12 bytes gives 20. type must have at
// least four characters.
inline std::vector<uint8_t> atom(const char* type, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> a;
  put32(a, uint32_t(payload.size() + 8));
  a.insert(a.end(), type, type + 4);
  a.insert(a.end(), payload.begin(), payload.end());
  return a;
}
inline std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline std::vector<uint8_t> movie(const char* fourcc, uint16_t width, uint16_t height,
                                  const std::vector<std::vector<uint8_t>>& frames) {
  auto build_moov = [&](uint32_t first_offset) {
    std::vector<uint8_t> mdhd(4, 0);
    put32(mdhd, 0);
    put32(mdhd, 0);
    put32(mdhd, 600);  // timescale
    put32(mdhd, uint32_t(frames.size() * 25));
    put32(mdhd, 0);
    std::vector<uint8_t> hdlr(4, 0);
    hdlr.insert(hdlr.end(), {'m', 'h', 'l', 'r', 'v', 'i', 'd', 'e'});
    hdlr.resize(hdlr.size() + 13, 0);
    std::vector<uint8_t> entry;
    entry.resize(6, 0);
    put16(entry, 1);  // data reference
    entry.resize(entry.size() + 16, 0);
    put16(entry, width);
    put16(entry, height);
    put32(entry, 0x00480000);
    put32(entry, 0x00480000);
    put32(entry, 0);
    put16(entry, 1);
    entry.resize(entry.size() + 32, 0);
    put16(entry, 24);
    put16(entry, 0xFFFF);
    std::vector<uint8_t> stsd(4, 0);
    put32(stsd, 1);
    const auto e = atom(fourcc, entry);
    stsd.insert(stsd.end(), e.begin(), e.end());
    std::vector<uint8_t> stts(4, 0);
    put32(stts, 1);
    put32(stts, uint32_t(frames.size()));
    put32(stts, 25);
    std::vector<uint8_t> stsc(4, 0);
    put32(stsc, 1);
    put32(stsc, 1);
    put32(stsc, uint32_t(frames.size()));
    put32(stsc, 1);
    std::vector<uint8_t> stsz(4, 0);
    // Zero as the common size means that a size for each frame follows.
    put32(stsz, 0);
    put32(stsz, uint32_t(frames.size()));
    for (const auto& f : frames) put32(stsz, uint32_t(f.size()));
    std::vector<uint8_t> stco(4, 0);
    put32(stco, 1);
    put32(stco, first_offset);
    const auto stbl = atom("stbl", cat({atom("stsd", stsd), atom("stts", stts), atom("stsc", stsc),
                                        atom("stsz", stsz), atom("stco", stco)}));
    const auto mdia = atom("mdia", cat({atom("mdhd", mdhd), atom("hdlr", hdlr), atom("minf", stbl)}));
    return atom("moov", atom("trak", mdia));
  };
  const auto ftyp = atom("ftyp", {'q', 't', ' ', ' ', 0, 0, 0, 0, 'q', 't', ' ', ' '});
  // The first pass only measures moov. The offset takes four bytes whatever its value, so the
  // second pass has the same length. The 8 skips the header of mdat, which leads to the first
  // frame.
  const uint32_t first = uint32_t(ftyp.size() + build_moov(0).size() + 8);
  std::vector<uint8_t> data;
  for (const auto& f : frames) data.insert(data.end(), f.begin(), f.end());
  return cat({ftyp, build_moov(first), atom("mdat", data)});
}

// A HAP section: 24-bit size, type, payload.
inline std::vector<uint8_t> section(uint8_t type, const std::vector<uint8_t>& payload) {
  // Low byte first, and without the 4-byte header in the count, unlike atom. The payload must stay
  // below 16 MiB to fit in 24 bits.
  std::vector<uint8_t> s = {uint8_t(payload.size()), uint8_t(payload.size() >> 8), uint8_t(payload.size() >> 16), type};
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

}  // namespace hap_movie
