/*
 * Turns a QuickTime or MP4 file into frame or sound chunk tables. find_movie_header walks the
 * top-level atoms on disk and copies the moov payload into one buffer; all later parsing works on
 * that buffer, through AtomRef positions that read_atom has checked against it. For video,
 * parse_video fills sizes first, because placing, timing and rating frames take their count from
 * them. For sound, parse_sound takes the first track it can play and otherwise reports the first
 * one it cannot. Callers' info is replaced on success and left alone on failure.
 */
#include "media/movie_reader.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace {

// Packs the letters in the order be32 reads them from the file, so "moov" is 0x6D6F6F76 on any
// machine and types compare as plain integers.
constexpr uint32_t fourcc(const char (&s)[5]) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) |
         uint32_t(uint8_t(s[3]));
}

uint16_t be16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }
uint32_t be32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
uint64_t be64(const uint8_t* p) { return (uint64_t(be32(p)) << 32) | be32(p + 4); }

constexpr uint64_t kMaxMovieHeader = 536870912;  // 512 MiB: bounds the one allocation made here
// A HAP frame is never smaller than its section header, so a movie cannot hold more frames than its
// bytes outside the movie header divided by this; the frame tables take about 20 bytes a frame.
constexpr uint64_t kMinFrameBytes = 4;

// Every search of a child starts again at the parent's payload; a damaged header ends it and its
// message stays in `error`.
bool find_child(const std::vector<uint8_t>& m, const AtomRef& parent, uint32_t type, AtomRef& out,
                std::string& error) {
  uint64_t pos = parent.begin;
  AtomRef a;
  // read_atom leaves `error` alone when the atoms simply run out and fills it on a damaged size,
  // which is how callers tell a missing child from a broken one.
  while (read_atom(m, pos, parent.end, a, error)) {
    if (a.type == type) {
      out = a;
      return true;
    }
  }
  return false;
}

// Cannot wrap for an atom from read_atom, which refuses a size smaller than the atom's own header.
uint64_t payload(const AtomRef& a) { return a.end - a.begin; }

// Finds the first track whose handler is `handler`, starting the walk of moov's top-level atoms at
// `position`; position moves past that track.
bool next_track(const std::vector<uint8_t>& m, uint64_t& position, uint32_t handler, AtomRef& mdia,
                std::string& error) {
  AtomRef trak;
  while (read_atom(m, position, m.size(), trak, error)) {
    if (trak.type != fourcc("trak")) continue;
    AtomRef hdlr;
    // A track without a readable mdia or hdlr is passed over. read_atom has already moved
    // `position` beyond it, so the next turn, or the next call, starts at the following atom.
    if (!find_child(m, trak, fourcc("mdia"), mdia, error)) continue;
    if (!find_child(m, mdia, fourcc("hdlr"), hdlr, error)) continue;
    // The handler type sits in bytes 8 to 11 of the payload, hence the minimum of 12.
    if (payload(hdlr) < 12 || be32(&m[hdlr.begin + 8]) != handler) continue;
    return true;
  }
  return false;
}

// Stein's binary greatest common divisor; both arguments non-zero.
uint64_t gcd_binary(uint64_t a, uint64_t b) {
  // Factors of two common to both are taken out first and put back at the end: 12 and 8 become 3
  // and 2 with shift 2, the loop reduces those to 1, and 1 << 2 gives 4. A zero argument would
  // keep a halving loop running for ever.
  int shift = 0;
  while (((a | b) & 1) == 0) {
    a >>= 1;
    b >>= 1;
    ++shift;
  }
  while ((a & 1) == 0) a >>= 1;
  while (b != 0) {
    while ((b & 1) == 0) b >>= 1;
    if (a > b) std::swap(a, b);
    b -= a;
  }
  return a << shift;
}

// Where the tables of one track lie in the movie header. stco stands for either kind of chunk
// offset table, and co64 says that its entries are 8 bytes wide instead of 4. The sound path
// leaves stts unset.
struct SampleTables {
  AtomRef stsd, stts, stsc, stsz, stco;
  bool co64 = false;
};

// Accepts a table whose entries, after 4 bytes of version and flags and a 4-byte count, fit in its
// payload. Dividing avoids a product: 32 bytes with 12-byte entries hold (32 - 8) / 12 = 2.
// Callers may index up to `count` only after this returned true.
bool table_count_ok(const AtomRef& a, uint64_t entry_bytes, uint32_t& count, const std::vector<uint8_t>& m) {
  if (payload(a) < 8) return false;
  count = be32(&m[a.begin + 4]);
  return count <= (payload(a) - 8) / entry_bytes;
}

bool read_chunk_offsets(const std::vector<uint8_t>& m, const SampleTables& t, std::vector<uint64_t>& offsets) {
  uint32_t n = 0;
  if (!table_count_ok(t.stco, t.co64 ? 8 : 4, n, m)) return false;
  // The count has been held against the payload, so this allocation stays in proportion to the
  // header. Narrow entries are widened, and later code sees one kind of offset.
  offsets.resize(n);
  const uint8_t* p = &m[t.stco.begin + 8];
  for (uint32_t i = 0; i < n; ++i) offsets[i] = t.co64 ? be64(p + 8 * uint64_t(i)) : be32(p + 4 * uint64_t(i));
  return true;
}

// The first video track's timescale and the sample tables of its media.
bool find_video_tables(const std::vector<uint8_t>& m, uint32_t& timescale, SampleTables& t, std::string& error) {
  uint64_t pos = 0;
  AtomRef mdia;
  if (!next_track(m, pos, fourcc("vide"), mdia, error)) {
    // A message about a damaged atom says more than a missing track, so it is kept.
    if (error.empty()) error = "no video track";
    return false;
  }
  AtomRef mdhd, minf, stbl;
  if (!find_child(m, mdia, fourcc("mdhd"), mdhd, error) || payload(mdhd) < 24) {
    error = "video track without a media header";
    return false;
  }
  // Version 1 stores its two dates in 64 bits each, which moves the timescale from byte 12 to byte
  // 20.
  if (m[mdhd.begin] == 1) {
    if (payload(mdhd) < 32) {
      error = "damaged media header";
      return false;
    }
    timescale = be32(&m[mdhd.begin + 20]);
  } else {
    timescale = be32(&m[mdhd.begin + 12]);
  }
  if (!find_child(m, mdia, fourcc("minf"), minf, error) || !find_child(m, minf, fourcc("stbl"), stbl, error)) {
    error = "video track without a sample table";
    return false;
  }
  if (!find_child(m, stbl, fourcc("stsd"), t.stsd, error) || !find_child(m, stbl, fourcc("stts"), t.stts, error) ||
      !find_child(m, stbl, fourcc("stsc"), t.stsc, error) || !find_child(m, stbl, fourcc("stsz"), t.stsz, error)) {
    error = "video track lacks a sample table";
    return false;
  }
  if (!find_child(m, stbl, fourcc("stco"), t.stco, error)) {
    if (!find_child(m, stbl, fourcc("co64"), t.stco, error)) {
      error = "video track lacks its chunk offsets";
      return false;
    }
    t.co64 = true;
  }
  return true;
}

// Every frame's byte size, from the sample size table whose header is known to be whole.
bool read_frame_sizes(const std::vector<uint8_t>& m, const SampleTables& t, uint64_t file_size,
                      VideoTrackInfo& info, std::string& error) {
  const uint32_t fixed_size = be32(&m[t.stsz.begin + 4]);
  const uint32_t count = be32(&m[t.stsz.begin + 8]);
  // The 12-byte table header counts as three words: a payload of 32 bytes leaves 8 - 3 = 5 sizes.
  // The caller must have checked for those 12 bytes, or the subtraction would wrap. A fixed size
  // has no list behind it, so the test does not apply.
  if (fixed_size == 0 && count > payload(t.stsz) / 4 - 3) {
    error = "damaged sample size table";
    return false;
  }
  // The count must fit in the file beside the movie header at a frame header a frame, and a frame
  // must fit in it: a damaged count or size would otherwise ask for gigabytes of tables here (a
  // sparse file's size costs nothing), and for buffers of that size wherever the frame is read.
  // Sizes are not added up: samples may share their bytes (a held picture stored once).
  const uint64_t room = file_size > m.size() ? file_size - m.size() : 0;
  // With 1000 bytes of room, 250 frames pass and 251 do not. The product is taken in 64 bits and
  // cannot wrap.
  if (uint64_t(count) * kMinFrameBytes > room || fixed_size > room) {
    error = "damaged sample size table: more frame bytes than the file holds";
    return false;
  }
  // Final when all frames share one size; otherwise it just makes room for the listed sizes.
  info.frame_sizes.assign(count, fixed_size);
  if (fixed_size == 0) {
    const uint8_t* p = &m[t.stsz.begin + 12];
    for (uint32_t i = 0; i < count; ++i) {
      info.frame_sizes[i] = be32(p + 4 * uint64_t(i));
      if (info.frame_sizes[i] > file_size) {
        error = "damaged sample size table: a frame is larger than the file";
        return false;
      }
    }
  }
  return true;
}

// Sample-to-chunk walk: each chunk's frames follow each other from the chunk's offset.
bool place_frames(const std::vector<uint8_t>& m, const SampleTables& t, uint32_t stsc_count,
                  const std::vector<uint64_t>& chunk_offsets, VideoTrackInfo& info, std::string& error) {
  const uint32_t count = uint32_t(info.frame_sizes.size());
  info.frame_offsets.assign(count, 0);
  uint64_t placed = 0;
  const uint64_t chunks = chunk_offsets.size();
  const uint8_t* stsc = &m[t.stsc.begin + 8];
  for (uint32_t e = 0; e < stsc_count && placed < count; ++e) {
    const uint64_t first = be32(stsc + 12 * uint64_t(e));
    const uint32_t per_chunk = be32(stsc + 12 * uint64_t(e) + 4);
    // Chunk numbers start at 1 and are used below as k - 1, so a zero would index before the
    // offsets.
    if (first == 0) {
      error = "damaged sample-to-chunk table";
      return false;
    }
    // An entry holds until the chunk before the next entry's first, and the last entry to the end.
    // Entries (first 1, 3 frames) and (first 4, 2 frames) over 5 chunks give three chunks of 3 and
    // two of 2, 13 frames in all. Signed, so a next entry starting at 0 gives -1 and an empty
    // walk.
    int64_t last = e + 1 < stsc_count ? int64_t(be32(stsc + 12 * uint64_t(e + 1))) - 1 : int64_t(chunks);
    // The next entry may name a chunk beyond the offset table; without this limit the walk would
    // read past its end.
    if (last > int64_t(chunks)) last = int64_t(chunks);
    if (per_chunk == 0) continue;  // places nothing; walking its chunks could take forever
    for (int64_t k = int64_t(first); k <= last && placed < count; ++k) {
      uint64_t offset = chunk_offsets[size_t(k - 1)];
      for (uint32_t j = 0; j < per_chunk && placed < count; ++j) {
        // A chunk at 1000 with frames of 50, 70 and 60 bytes places them at 1000, 1050 and 1120.
        info.frame_offsets[placed] = offset;
        offset += info.frame_sizes[placed];
        ++placed;
      }
    }
  }
  // Too few places is an error, while surplus ones are ignored because the loops stop at `count`.
  if (placed < count) {
    error = "movie header does not account for every frame";
    return false;
  }
  return true;
}

// Every frame's decode time from the time-to-sample table; frames past its end keep the last time.
// Returns the track's length in timescale units.
uint64_t time_frames(const std::vector<uint8_t>& m, const SampleTables& t, uint32_t stts_count, VideoTrackInfo& info) {
  const uint32_t count = uint32_t(info.frame_sizes.size());
  info.frame_times.assign(count, 0);
  uint64_t time = 0, timed = 0;
  const uint8_t* stts = &m[t.stts.begin + 8];
  for (uint32_t e = 0; e < stts_count && timed < count; ++e) {
    const uint32_t n = be32(stts + 8 * uint64_t(e));
    const uint32_t delta = be32(stts + 8 * uint64_t(e) + 4);
    for (uint32_t j = 0; j < n && timed < count; ++j) {
      // The time is stored before the step is added, so the first frame starts at 0 and `time`
      // ends as the track's length: entries (2 frames, 100) and (1 frame, 50) give 0, 100, 200 and
      // return 250.
      info.frame_times[timed++] = time;
      time += delta;
    }
  }
  for (; timed < count; ++timed) info.frame_times[timed] = time;
  return time;
}

// The frame rate as a reduced fraction that fits 32 bits, and the duration: one steady frame
// duration gives the rate exactly, anything else the average over the track.
void set_frame_rate(const std::vector<uint8_t>& m, const SampleTables& t, uint32_t stts_count, uint64_t time,
                    VideoTrackInfo& info) {
  const uint32_t count = uint32_t(info.frame_sizes.size());
  uint64_t num = 0, den = 1;
  const uint32_t first_delta = stts_count > 0 ? be32(&m[t.stts.begin + 8] + 4) : 0;
  // One entry means one duration throughout: timescale 30000 and delta 1001 give exactly
  // 30000/1001.
  if (stts_count == 1 && first_delta != 0) {
    num = info.timescale;
    den = first_delta;
  } else if (time > 0) {
    // Three frames over 250 units at timescale 600 make 1800/250, reduced below to 36/5, or 7.2
    // frames a second.
    num = uint64_t(count) * info.timescale;
    den = time;
  }
  // A rate of zero, from a zero timescale or a track without length, must not reach gcd_binary.
  if (num != 0) {
    uint64_t g = gcd_binary(num, den);
    num /= g;
    den /= g;
  }
  while (num > 0xFFFFFFFFull || den > 0xFFFFFFFFull) {
    // Halving both keeps the ratio nearly the same, and rounding up keeps a non-zero term from
    // becoming 0.
    num = (num + 1) / 2;
    den = (den + 1) / 2;
  }
  info.fps_num = uint32_t(num);
  info.fps_den = den == 0 ? 1 : uint32_t(den);
  info.duration = info.timescale == 0 ? 0.0 : double(time) / double(info.timescale);
}

bool parse_video(const std::vector<uint8_t>& m, uint64_t file_size, VideoTrackInfo& info, std::string& error) {
  SampleTables t;
  if (!find_video_tables(m, info.timescale, t, error)) return false;
  // 8 bytes of table header plus the first 36 of the description, which end with the height read
  // below. The first description alone is used.
  if (payload(t.stsd) < 44) {
    error = "damaged sample description";
    return false;
  }
  const uint8_t* entry = &m[t.stsd.begin + 8];
  info.fourcc.assign(reinterpret_cast<const char*>(entry + 4), 4);
  info.width = be16(entry + 32);
  info.height = be16(entry + 34);

  uint32_t stts_count = 0, stsc_count = 0;
  std::vector<uint64_t> chunk_offsets;
  bool stts_ok = payload(t.stts) >= 8 && (stts_count = be32(&m[t.stts.begin + 4])) <= payload(t.stts) / 8 - 1;
  // The 12 bytes asked of stsz are what read_frame_sizes relies on. stsc_count and stts_count are
  // used after this point, where both have been held against their tables.
  if (!stts_ok || !table_count_ok(t.stsc, 12, stsc_count, m) || payload(t.stsz) < 12 ||
      !read_chunk_offsets(m, t, chunk_offsets)) {
    error = "damaged sample table";
    return false;
  }
  if (!read_frame_sizes(m, t, file_size, info, error)) return false;
  if (!place_frames(m, t, stsc_count, chunk_offsets, info, error)) return false;
  // time_frames runs first, as an argument: it fills the frame times and hands over the length
  // that the average rate and the duration need.
  set_frame_rate(m, t, stts_count, time_frames(m, t, stts_count, info), info);
  if (info.frame_sizes.empty()) {
    error = "video track without frames";
    return false;
  }
  return true;
}

struct PcmForm {
  const char* fourcc;
  uint32_t bits;  // 0: from the description
  bool is_float;
  bool big_endian;
};

// Byte order, and for lpcm the float flag, are starting values here; describe_sound replaces them
// where the description itself says more. A width other than 0 overrides the described one.
const PcmForm kPcmForms[] = {
    {"sowt", 0, false, false}, {"twos", 0, false, true},  {"raw ", 8, false, false}, {"NONE", 0, false, true},
    {"in24", 24, false, true}, {"in32", 32, false, true}, {"fl32", 32, true, true},  {"fl64", 64, true, true},
    {"lpcm", 0, false, false}, {"ipcm", 0, false, false}, {"fpcm", 0, true, false},
};

const char* const kCodecNames[][2] = {
    {"mp4a", "AAC"},  {"ac-3", "AC-3"},      {"ec-3", "E-AC-3"}, {"Opus", "Opus"}, {"alac", "ALAC"},  {"ima4", "IMA ADPCM"},
    {".mp3", "MP3"},  {"ulaw", "mu-law"},    {"alaw", "A-law"},  {"samr", "AMR"},  {"fLaC", "FLAC"},
};

// Outcome of one sound description: played (fills `info` facts), not played (fallback), or an error.
enum class SoundForm { played, not_played, failed };

SoundForm describe_sound(const std::vector<uint8_t>& m, const AtomRef& stsd, SoundTrackInfo& s, std::string& error) {
  // The caller guarantees 44 bytes of payload, so the first 36 bytes of the entry can be read
  // whatever size it claims. That claim is cut to the table's end and decides how far the
  // extensions reach.
  const uint64_t entry = stsd.begin + 8;
  uint64_t entry_end = entry + be32(&m[entry]);
  if (entry_end > stsd.end) entry_end = stsd.end;
  const uint8_t* e = &m[entry];
  s.fourcc.assign(reinterpret_cast<const char*>(e + 4), 4);
  const uint16_t version = be16(e + 16);
  double rate = 0;
  uint32_t flags = 0;
  uint64_t extensions = 0;
  if (version == 2) {
    if (entry_end < entry + 72) {
      error = "damaged sound description";
      return SoundForm::failed;
    }
    // Version 2 stores the rate as the bits of a big-endian double; memcpy reinterprets them once
    // the byte order is right.
    uint64_t raw = be64(e + 40);
    std::memcpy(&rate, &raw, sizeof rate);
    s.channels = be32(e + 48);
    s.bits = be32(e + 56);
    flags = be32(e + 60);
    extensions = entry + 72;
  } else {
    s.channels = be16(e + 24);
    s.bits = be16(e + 26);
    // A 16.16 fixed-point number: 0xBB800000 / 65536 = 48000.
    rate = be32(e + 32) / 65536.0;
    // Extension atoms follow the fixed fields, which are 16 bytes longer in version 1.
    extensions = entry + (version == 1 ? 52 : 36);
  }
  // Halves away from zero; anything outside uint32 (or not a number) is simply not a playable rate.
  double rounded = std::round(rate);
  // Not-a-number fails both comparisons and becomes 0, which the range test further down refuses.
  s.rate = rounded >= 0 && rounded <= 4294967295.0 ? uint32_t(rounded) : 0;

  const PcmForm* form = nullptr;
  for (const auto& f : kPcmForms)
    if (s.fourcc == f.fourcc) form = &f;
  if (!form) {
    // A code missing from kCodecNames is shown as it stands.
    s.codec = s.fourcc;
    for (const auto& c : kCodecNames)
      if (s.fourcc == c[0]) s.codec = c[1];
    s.problem = "Audio track is " + s.codec + " -- not played (PCM only)";
    return SoundForm::not_played;
  }

  s.is_float = form->is_float;
  s.big_endian = form->big_endian;
  const bool has_extensions = entry_end > extensions;
  if (s.fourcc == "lpcm") {
    if (version != 2) {
      error = "lpcm audio without a version-2 sound description";
      return SoundForm::failed;
    }
    s.is_float = flags & 1;
    s.big_endian = flags & 2;
    // The signed flag is consulted for 8-bit integers alone; other widths keep the default.
    if (!s.is_float && s.bits == 8) s.is_signed = flags & 4;
  } else if (s.fourcc == "ipcm" || s.fourcc == "fpcm") {
    AtomRef pcmc;
    // Byte 4 holds the flags, whose lowest bit set means little-endian, and byte 5 the sample
    // size. Without this atom the description's bits and the table's little-endian default stand.
    if (has_extensions && find_atom(m, extensions, entry_end, fourcc("pcmC"), pcmc) && payload(pcmc) >= 6) {
      s.bits = m[pcmc.begin + 5];
      s.big_endian = (m[pcmc.begin + 4] & 1) == 0;
    }
  } else if (form->bits >= 24) {
    AtomRef enda, wave;
    bool found = false;
    if (has_extensions) {
      // The byte order mark may stand directly among the extensions or inside a "wave" atom, so
      // both places are searched.
      found = find_atom(m, extensions, entry_end, fourcc("enda"), enda);
      if (!found && find_atom(m, extensions, entry_end, fourcc("wave"), wave))
        found = find_atom(m, wave.begin, wave.end, fourcc("enda"), enda);
    }
    // Any non-zero value means little-endian; without the atom these forms stay big-endian.
    if (found && payload(enda) >= 2) s.big_endian = m[enda.begin] == 0 && m[enda.begin + 1] == 0;
  }
  // The code outranks the description: in24 counts as 24 bits even where the entry says 16.
  if (form->bits != 0) s.bits = form->bits;
  if (s.fourcc == "raw ") {
    s.is_signed = false;
    s.big_endian = false;
  } else if (s.bits == 8) {
    s.big_endian = false;
  }
  if (s.bits == 0 || s.channels == 0) {
    error = "PCM audio track without sample size or channel count";
    return SoundForm::failed;
  }
  const bool bits_ok = s.is_float ? (s.bits == 32 || s.bits == 64)
                                  : (s.bits == 8 || s.bits == 16 || s.bits == 24 || s.bits == 32);
  // What passes has whole-byte samples, so a frame takes from 1 byte (8 bits, one channel) to 512
  // (64 bits, 64 channels). sound_chunks divides by that number and needs it non-zero.
  if (!bits_ok || s.channels > 64 || s.rate < 1000 || s.rate > 768000) {
    s.codec = "PCM";
    s.problem = "Audio track is PCM in a form Nuvra Player does not play";
    return SoundForm::not_played;
  }
  char codec[48];
  std::snprintf(codec, sizeof codec, "PCM %u-bit%s", s.bits, s.is_float ? " float" : "");
  s.codec = codec;
  return SoundForm::played;
}

bool sound_chunks(const std::vector<uint8_t>& m, const SampleTables& t, uint64_t file_size, SoundTrackInfo& s,
                  std::string& error) {
  uint32_t stsc_count = 0;
  std::vector<uint64_t> chunk_offsets;
  if (!table_count_ok(t.stsc, 12, stsc_count, m) || !read_chunk_offsets(m, t, chunk_offsets) ||
      payload(t.stsz) < 12) {
    error = "damaged sound sample table";
    return false;
  }
  const uint32_t fixed_size = be32(&m[t.stsz.begin + 4]);
  const uint32_t count = be32(&m[t.stsz.begin + 8]);
  if (fixed_size == 0 && count > payload(t.stsz) / 4 - 3) {
    error = "damaged sound sample sizes";
    return false;
  }
  const uint64_t chunks = chunk_offsets.size();
  std::vector<uint32_t> per_chunk;
  const uint8_t* stsc = &m[t.stsc.begin + 8];
  for (uint32_t e = 0; e < stsc_count; ++e) {
    const uint64_t first = be32(stsc + 12 * uint64_t(e));
    const uint32_t samples = be32(stsc + 12 * uint64_t(e) + 4);
    if (first == 0) {
      error = "damaged sound sample-to-chunk table";
      return false;
    }
    int64_t last = e + 1 < stsc_count ? int64_t(be32(stsc + 12 * uint64_t(e + 1))) - 1 : int64_t(chunks);
    // The list stops growing at the number of chunks, so a huge next entry costs neither time nor
    // memory and `last` needs no limit of its own.
    for (int64_t k = int64_t(first); k <= last && per_chunk.size() < chunks; ++k) per_chunk.push_back(samples);
  }
  const size_t used = per_chunk.size() < chunks ? per_chunk.size() : size_t(chunks);
  s.bytes_per_frame = s.bits * s.channels / 8;
  s.chunks.resize(used);
  uint64_t sample = 0, total = 0;
  const uint8_t* sizes = &m[t.stsz.begin + 12];
  for (size_t k = 0; k < used; ++k) {
    uint64_t bytes = 0;
    // A fixed size no larger than one frame is taken to mean that each sample is a whole frame:
    // 1000 samples of size 1 in 16-bit stereo are 1000 * 4 = 4000 bytes. Larger sizes are real
    // byte counts and go through the branch below.
    if (fixed_size != 0 && fixed_size <= s.bytes_per_frame) {
      bytes = uint64_t(per_chunk[k]) * s.bytes_per_frame;
    } else {
      uint64_t n = per_chunk[k];
      // `sample` never exceeds `count`, so the subtraction cannot wrap, and the limit keeps the
      // index into the size list inside its table.
      if (n > count - sample) n = count - sample;
      if (fixed_size != 0) {
        bytes = n * fixed_size;
      } else {
        for (uint64_t j = 0; j < n; ++j) bytes += be32(sizes + 4 * (sample + j));
      }
      sample += n;
    }
    // Sound that the file does not hold (a damaged table, or a copy cut short) is not promised.
    const uint64_t offset = chunk_offsets[k];
    // In a file of 1000 bytes, a chunk at 900 claiming 200 keeps 100. One that starts beyond the
    // end stays in the list with 0 bytes.
    const uint64_t held = offset < file_size ? file_size - offset : 0;
    if (bytes > held) bytes = held;
    s.chunks[k] = {offset, bytes};
    total += bytes;
  }
  // Counted over the sum of all chunks, with a leftover part of a frame dropped: 4002 bytes at 4 a
  // frame make 1000.
  s.frames = total / s.bytes_per_frame;
  s.playable = true;
  s.problem.clear();
  return true;
}

bool parse_sound(const std::vector<uint8_t>& m, uint64_t file_size, SoundTrackInfo& info, std::string& error) {
  uint64_t pos = 0;
  AtomRef mdia;
  bool have_fallback = false;
  SoundTrackInfo fallback;
  while (next_track(m, pos, fourcc("soun"), mdia, error)) {
    AtomRef minf, stbl;
    SampleTables t;
    // Missing tables end the whole read, unlike an unplayable codec, which lets the search go on
    // to the next track.
    if (!find_child(m, mdia, fourcc("minf"), minf, error) || !find_child(m, minf, fourcc("stbl"), stbl, error) ||
        !find_child(m, stbl, fourcc("stsd"), t.stsd, error) || !find_child(m, stbl, fourcc("stsc"), t.stsc, error) ||
        !find_child(m, stbl, fourcc("stsz"), t.stsz, error)) {
      error = "sound track lacks a sample table";
      return false;
    }
    if (!find_child(m, stbl, fourcc("stco"), t.stco, error)) {
      if (!find_child(m, stbl, fourcc("co64"), t.stco, error)) {
        error = "sound track lacks its chunk offsets";
        return false;
      }
      t.co64 = true;
    }
    if (payload(t.stsd) < 44) {
      error = "damaged sound description";
      return false;
    }
    SoundTrackInfo s;
    SoundForm form = describe_sound(m, t.stsd, s, error);
    if (form == SoundForm::failed) return false;
    if (form == SoundForm::not_played) {
      // The first unplayable track is the one reported. Its descriptive facts are copied without
      // chunks, since nothing of it will be read.
      if (!have_fallback) {
        have_fallback = true;
        fallback = SoundTrackInfo();
        fallback.fourcc = s.fourcc;
        fallback.codec = s.codec;
        fallback.problem = s.problem;
        fallback.rate = s.rate;
        fallback.channels = s.channels;
        fallback.bits = s.bits;
      }
      continue;
    }
    if (!sound_chunks(m, t, file_size, s, error)) return false;
    info = std::move(s);
    // Searches in earlier tracks may have left a message behind, and success must not carry one.
    error.clear();
    return true;
  }
  if (have_fallback) {
    info = std::move(fallback);
    error.clear();
    return true;
  }
  if (error.empty()) error = kNoSoundTrack;
  return false;
}

// Reads the movie header of an open reader, closing it when `close` is set; the parse then runs on
// memory only.
bool load_movie_header(FileReader& file, std::vector<uint8_t>& moov, uint64_t& file_size, bool close,
                       std::string& error) {
  // Later steps test whether `error` is empty, so text from an earlier call must not survive.
  error.clear();
  bool ok = false;
  if (!file.size(file_size))
    error = "cannot read the file size";
  else
    ok = find_movie_header(file, moov, error);
  if (close) file.close();
  return ok;
}

}  // namespace

bool read_atom(const std::vector<uint8_t>& buffer, uint64_t& position, uint64_t end, AtomRef& out,
               std::string& error) {
  if (end > buffer.size()) end = buffer.size();
  // The ordinary end of a walk, told apart by setting no message; fewer than 8 trailing bytes are
  // passed over in silence.
  if (position > end || end - position < 8) return false;
  const uint64_t remaining = end - position;
  const uint8_t* p = &buffer[position];
  uint64_t size = be32(p);
  uint64_t header = 8;
  // Size 1 announces a 64-bit size after the type, and size 0 an atom that runs to the end of its
  // parent.
  if (size == 1) {
    if (remaining < 16) {
      error = "damaged movie header";
      return false;
    }
    size = be64(p + 8);
    header = 16;
  } else if (size == 0) {
    size = remaining;
  }
  // A size of at least the header moves the position forward by 8 or more, so every walk ends; the
  // upper limit keeps a child inside its parent.
  if (size < header || size > remaining) {
    error = "damaged movie header";
    return false;
  }
  // An atom of 24 bytes at 100 gives a payload from 108 to 124, and the position moves to 124.
  out = {be32(p + 4), position + header, position + size};
  position += size;
  return true;
}

// For optional atoms: damage counts as absence and its message is dropped. `begin` is a copy, so
// the caller's value does not move.
bool find_atom(const std::vector<uint8_t>& buffer, uint64_t begin, uint64_t end, uint32_t type, AtomRef& out) {
  std::string ignored;
  AtomRef a;
  while (read_atom(buffer, begin, end, a, ignored)) {
    if (a.type == type) {
      out = a;
      return true;
    }
  }
  return false;
}

bool find_movie_header(const FileReader& file, std::vector<uint8_t>& movie_header, std::string& error) {
  uint64_t file_size = 0;
  if (!file.size(file_size)) {
    error = "cannot read the file size";
    return false;
  }
  uint64_t pos = 0;
  bool first = true;
  for (;;) {
    // Cannot wrap, because a step larger than what remains is refused below.
    const uint64_t remaining = file_size - pos;
    if (remaining < 8) {
      error = "no movie header -- not a QuickTime file, or it was not finished writing";
      return false;
    }
    uint8_t h[16];
    // An atom in the file's last 15 bytes is too near the end for a 16-byte read, so just what
    // exists is asked for.
    const uint32_t n = remaining < 16 ? uint32_t(remaining) : 16;
    if (!file.read_at(pos, h, n)) {
      error = "cannot read the file";
      return false;
    }
    // The first atom's type must be printable ASCII, which gives other kinds of file a clearer
    // message than "damaged".
    if (first) {
      for (int i = 4; i < 8; ++i) {
        if (h[i] < 32 || h[i] > 126) {
          error = "not a QuickTime (.mov) or MP4 file";
          return false;
        }
      }
      first = false;
    }
    uint64_t size = be32(h);
    uint64_t header = 8;
    if (size == 1) {
      if (n < 16) {
        error = "damaged file structure";
        return false;
      }
      size = be64(h + 8);
      header = 16;
    } else if (size == 0) {
      size = remaining;
    }
    if (size < header || size > remaining) {
      error = "damaged file structure";
      return false;
    }
    if (be32(h + 4) == fourcc("moov")) {
      const uint64_t length = size - header;
      // The limit also keeps the length within the 32 bits that read_at takes.
      if (length > kMaxMovieHeader) {
        error = "movie header is implausibly large";
        return false;
      }
      movie_header.assign(size_t(length), 0);
      // An empty movie header is still found; the parsers then report that it has no track.
      if (length == 0) return true;
      if (!file.read_at(pos + header, movie_header.data(), uint32_t(length))) {
        error = "cannot read the movie header";
        return false;
      }
      return true;
    }
    // Payloads are stepped over unread, so gigabytes of frames before the movie header cost one
    // small read.
    pos += size;
  }
}

// The movie header and the tables made from it are as large as the file says, within the bounds
// above; where memory still runs out the movie fails with a message instead of an exception.
bool read_video_track(FileReader& file, VideoTrackInfo& info, std::string& error) {
  try {
    std::vector<uint8_t> moov;
    uint64_t file_size = 0;
    // The file is closed before the tables are parsed.
    if (!load_movie_header(file, moov, file_size, true, error)) return false;
    VideoTrackInfo result;
    if (!parse_video(moov, file_size, result, error)) return false;
    // Parsing fills a local result, so a refusal leaves the caller's info as it was.
    info = std::move(result);
    return true;
  } catch (const std::bad_alloc&) {
    // The exception may have skipped the close inside load_movie_header.
    file.close();
    error = "not enough memory for the movie header and its frame tables";
    return false;
  }
}

bool read_sound_track(FileReader& file, SoundTrackInfo& info, std::string& error) {
  try {
    std::vector<uint8_t> moov;
    uint64_t file_size = 0;
    // Unlike the video call, this one leaves the caller's reader open, on failure as well.
    if (!load_movie_header(file, moov, file_size, false, error)) return false;
    return parse_sound(moov, file_size, info, error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory for the movie header and its sound tables";
    return false;
  }
}

bool read_video_track(const std::wstring& path, VideoTrackInfo& info, std::string& error) {
  FileReader file;
  if (!file.open(path)) {
    error = "cannot open the file";
    return false;
  }
  return read_video_track(file, info, error);
}

bool read_sound_track(const std::wstring& path, SoundTrackInfo& info, std::string& error) {
  FileReader file;
  if (!file.open(path)) {
    error = "cannot open the file";
    return false;
  }
  // The local reader closes in its destructor, so the chunks' offsets are for a file the caller
  // opens again.
  return read_sound_track(file, info, error);
}
