/*
 * Checks how sound headers are parsed, how raw PCM bytes become floats, and how frames are read
 * from WAV and QuickTime files. The header tests mostly build byte images with wav_file and
 * wav_fmt and parse them in memory, so each expected offset can be worked out from the chunk
 * sizes. The conversion test sets up a SoundTrackInfo by hand and needs no file. The PcmFile tests
 * go through real paths, because open takes a path, and must open successfully before read returns
 * any frames.
 */
#include "audio/pcm_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media_files.h"
#include "media_writer.h"

namespace {

// Gives frames * channels * 2 bytes, so 10 frames of 2 channels make 40 bytes. The header tests
// use only this length; the sample values, which start at -1000 and rise by 37, are not compared
// anywhere.
std::vector<uint8_t> pcm16_body(int frames, int channels) {
  Bytes b;
  for (int i = 0; i < frames * channels; ++i) b.le16(uint32_t(i * 37 - 1000));
  return b.b;
}

// ok says that the header could be parsed, not that the sound can be played; info.playable tells
// that.
struct WavRead {
  bool ok = false;
  SoundTrackInfo info;
  std::string error;
};

// The reader lives only for this call, so callers check what read_wav_info stored in info and
// never read samples through it.
WavRead read_memory(const std::vector<uint8_t>& bytes) {
  FileReader file;
  file.open_memory(bytes.data(), bytes.size());
  WavRead r;
  r.ok = read_wav_info(file, r.info, r.error);
  return r;
}

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. A
// failed save is therefore reported, but the path is still returned and the test goes on.
std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::string path = media_file(name);
  EXPECT_TRUE(save_bytes(path, bytes)) << path;
  return path;
}

}  // namespace

struct WavFormCase {
  const char* name;
  std::vector<uint8_t> fmt;
  bool playable;
  const char* codec;
  // Empty for a playable form, otherwise the exact text expected in info.problem.
  const char* problem;
  bool is_float;
  bool is_signed;
  // The block align given in the fmt chunk, or channels times sample size when that field is 0: 2
  // channels of 16 bits give 4.
  uint32_t bytes_per_frame;
};

TEST(WavInfo, FormsAndWhetherTheyPlay) {
  // PCM or float with an unsupported width, rate or channel count gets this text. Other codecs get
  // a text that names the codec and ends in "(PCM only)".
  const char* refused = "WAV is PCM in a form Nuvra Player does not play";
  // The rows pin both sides of the limits: rates 1000 and 768000 play but 999 and 768001 do not,
  // and 64 channels play but 0 and 65 do not. Samples must also be packed, so 24-bit stereo with a
  // block align of 8 instead of 6 is refused. Signedness follows the width alone: each 8-bit row
  // expects unsigned, even the float and mu-law ones.
  const WavFormCase cases[] = {
      {"pcm16 stereo", wav_fmt(1, 2, 48000, 4, 16), true, "PCM 16-bit", "", false, true, 4},
      {"pcm8 is unsigned", wav_fmt(1, 1, 22050, 1, 8), true, "PCM 8-bit", "", false, false, 1},
      {"pcm24", wav_fmt(1, 2, 96000, 6, 24), true, "PCM 24-bit", "", false, true, 6},
      {"pcm32", wav_fmt(1, 1, 44100, 4, 32), true, "PCM 32-bit", "", false, true, 4},
      {"float32", wav_fmt(3, 2, 48000, 8, 32), true, "PCM 32-bit float", "", true, true, 8},
      {"float64", wav_fmt(3, 1, 48000, 8, 64), true, "PCM 64-bit float", "", true, true, 8},
      {"block align 0 uses the sample size", wav_fmt(1, 2, 48000, 0, 16), true, "PCM 16-bit", "", false, true, 4},
      {"extensible pcm24", wav_fmt(0xFFFE, 2, 48000, 6, 24, 1), true, "PCM 24-bit", "", false, true, 6},
      {"extensible float", wav_fmt(0xFFFE, 2, 48000, 8, 32, 3), true, "PCM 32-bit float", "", true, true, 8},
      {"extensible 24 in 32 bit containers", wav_fmt(0xFFFE, 2, 48000, 8, 24, 1), false, "PCM 24-bit", refused, false,
       true, 8},
      {"pcm 12 bit", wav_fmt(1, 1, 48000, 2, 12), false, "PCM 12-bit", refused, false, true, 2},
      {"pcm 20 bit", wav_fmt(1, 2, 48000, 5, 20), false, "PCM 20-bit", refused, false, true, 5},
      {"float 8 bit", wav_fmt(3, 1, 48000, 1, 8), false, "PCM 8-bit float", refused, true, false, 1},
      {"rate 999", wav_fmt(1, 1, 999, 2, 16), false, "PCM 16-bit", refused, false, true, 2},
      {"rate 768001", wav_fmt(1, 1, 768001, 2, 16), false, "PCM 16-bit", refused, false, true, 2},
      {"rate 768000", wav_fmt(1, 1, 768000, 2, 16), true, "PCM 16-bit", "", false, true, 2},
      {"rate 1000", wav_fmt(1, 1, 1000, 2, 16), true, "PCM 16-bit", "", false, true, 2},
      {"no channels", wav_fmt(1, 0, 48000, 2, 16), false, "PCM 16-bit", refused, false, true, 2},
      {"65 channels", wav_fmt(1, 65, 48000, 130, 16), false, "PCM 16-bit", refused, false, true, 130},
      {"64 channels", wav_fmt(1, 64, 48000, 128, 16), true, "PCM 16-bit", "", false, true, 128},
      {"mp3", wav_fmt(0x55, 2, 48000, 1, 0), false, "MP3", "WAV is MP3 -- not played (PCM only)", false, true, 1},
      {"aac 0x1610", wav_fmt(0x1610, 2, 48000, 1, 16), false, "AAC", "WAV is AAC -- not played (PCM only)", false,
       true, 1},
      {"mu-law", wav_fmt(7, 1, 8000, 1, 8), false, "mu-law", "WAV is mu-law -- not played (PCM only)", false, false, 1},
      {"unknown tag", wav_fmt(0x1234, 1, 8000, 2, 16), false, "format 0x1234",
       "WAV is format 0x1234 -- not played (PCM only)", false, true, 2},
      {"extensible of another sub format", wav_fmt(0xFFFE, 2, 48000, 4, 16, 0x2000), false, "AC-3",
       "WAV is AC-3 -- not played (PCM only)", false, true, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_memory(wav_file("RIFF", {{"fmt ", c.fmt}, {"data", pcm16_body(10, 2)}}));
    // A form that cannot be played still parses successfully, and the refusal shows only in
    // playable and problem. A failed ASSERT leaves the whole test, so the rows after it do not
    // run.
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.info.fourcc, "WAVE");
    EXPECT_EQ(r.info.playable, c.playable);
    EXPECT_EQ(r.info.codec, c.codec);
    EXPECT_EQ(r.info.problem, c.problem);
    EXPECT_EQ(r.info.is_float, c.is_float);
    EXPECT_EQ(r.info.is_signed, c.is_signed);
    EXPECT_FALSE(r.info.big_endian);
    EXPECT_EQ(r.info.bytes_per_frame, c.bytes_per_frame);
    if (c.playable) {
      ASSERT_EQ(r.info.chunks.size(), 1u);
      // The offset counts from the start of the file: 12 bytes of RIFF header, the 8-byte fmt
      // chunk header, the fmt body, then the 8-byte data chunk header. A 16-byte fmt gives 44.
      EXPECT_EQ(r.info.chunks[0].offset, 12u + 8 + c.fmt.size() + 8);
      EXPECT_EQ(r.info.chunks[0].bytes, 40u);
      // Integer division drops a partial last frame: 40 bytes at 6 per frame give 6 frames. With
      // 64 channels a frame takes 128 bytes, so the count is 0 although the file is playable and
      // its chunk is listed.
      EXPECT_EQ(r.info.frames, 40u / c.bytes_per_frame);
    } else {
      // The file does hold a data chunk here, but nothing is listed for a form that will not be
      // played.
      EXPECT_TRUE(r.info.chunks.empty());
      EXPECT_EQ(r.info.frames, 0u);
    }
  }
}

// An extensible format keeps its real codec in the sub-format. When the chunk ends before it, the
// reader must fall back to the outer tag and report an unknown format, not read past the chunk or
// fail to parse.
TEST(WavInfo, ShortExtensibleFormatIsNamedByItsTag) {
  std::vector<uint8_t> fmt = wav_fmt(0xFFFE, 2, 48000, 4, 16, 1);
  fmt.resize(24);  // cut before the sub-format tag
  auto r = read_memory(wav_file("RIFF", {{"fmt ", fmt}, {"data", pcm16_body(4, 2)}}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.info.playable);
  EXPECT_EQ(r.info.codec, "format 0xFFFE");
  EXPECT_EQ(r.info.problem, "WAV is format 0xFFFE -- not played (PCM only)");
}

// data_offset is the absolute position of the first sample byte. data_bytes is what can be used,
// which may be less than the chunk header claims.
struct WavLayoutCase {
  const char* name;
  std::vector<uint8_t> file;
  uint64_t data_offset;
  uint64_t data_bytes;
};

TEST(WavInfo, ChunkWalk) {
  const auto fmt = wav_fmt(1, 2, 48000, 4, 16);
  const auto data = pcm16_body(25, 2);  // 100 bytes
  // Where the chunk after a leading 16-byte fmt starts, 36, so its body starts at 44.
  const uint64_t after_fmt = 12 + 8 + 16;
  // Chunks may come in either order, so the walk has to go on past data to find fmt. An odd body
  // takes a pad byte: the 3-byte LIST fills 8 + 3 + 1 = 12 bytes and moves the samples from 44 to
  // 56. A data size of 0xFFFFFFFF defers to ds64, which may give less than the file holds, 60 of
  // 100 bytes. Without a usable ds64 the data runs to the end of the file.
  std::vector<WavLayoutCase> cases = {
      {"plain", wav_file("RIFF", {{"fmt ", fmt}, {"data", data}}), after_fmt + 8, 100},
      {"data before fmt", wav_file("RIFF", {{"data", data}, {"fmt ", fmt}}), 20, 100},
      {"odd chunk is padded", wav_file("RIFF", {{"LIST", {1, 2, 3}}, {"fmt ", fmt}, {"data", data}}),
       12 + 8 + 4 + after_fmt - 12 + 8, 100},
      {"data claims more than the file holds",
       wav_file("RIFF", {{"fmt ", fmt}, {"data", data, 1000000}}), after_fmt + 8, 100},
      {"rf64 size from ds64",
       wav_file("RF64", {{"ds64", wav_ds64(0, 60, 15)}, {"fmt ", fmt}, {"data", data, 0xFFFFFFFF}}),
       12 + 8 + 28 + 8 + 16 + 8, 60},
      {"bw64 size from ds64",
       wav_file("BW64", {{"ds64", wav_ds64(0, 80, 20)}, {"fmt ", fmt}, {"data", data, 0xFFFFFFFF}}),
       12 + 8 + 28 + 8 + 16 + 8, 80},
      {"rf64 without ds64 runs to the end", wav_file("RF64", {{"fmt ", fmt}, {"data", data, 0xFFFFFFFF}}),
       after_fmt + 8, 100},
      {"short ds64 is ignored",
       wav_file("RF64", {{"ds64", std::vector<uint8_t>(15, 0)}, {"fmt ", fmt}, {"data", data, 0xFFFFFFFF}}),
       12 + 8 + 15 + 1 + 8 + 16 + 8, 100},
      {"later fmt replaces earlier",
       wav_file("RIFF", {{"fmt ", wav_fmt(0x55, 2, 48000, 4, 16)}, {"fmt ", fmt}, {"data", data}}),
       after_fmt + 8 + 16 + 8, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_memory(c.file);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_TRUE(r.info.playable) << r.info.problem;
    ASSERT_EQ(r.info.chunks.size(), 1u);
    EXPECT_EQ(r.info.chunks[0].offset, c.data_offset);
    EXPECT_EQ(r.info.chunks[0].bytes, c.data_bytes);
    // Each layout ends up with the same 4-byte frame, so 60 bytes make 15 frames and 100 make 25.
    EXPECT_EQ(r.info.frames, c.data_bytes / 4);
  }
}

TEST(WavInfo, RefusedFiles) {
  const auto fmt = wav_fmt(1, 2, 48000, 4, 16);
  const auto data = pcm16_body(4, 2);
  const char* not_wav = "not a WAV file";
  const char* incomplete = "WAV file without format or data chunk";
  // A ds64 data size that would carry the walk past 2^64 and back into the file.
  auto wrap = wav_file("RF64", {{"ds64", wav_ds64(0, ~uint64_t(0) - 40, 0)}, {"data", data, 0xFFFFFFFF},
                                {"fmt ", fmt}});
  // In the wrap row the samples start at 56 and the ds64 size is 2^64 - 41, so a 64-bit sum would
  // come round to 15, inside the file. The expected error shows that the walk stops there and
  // never takes up the fmt behind the data. Note also that a fmt claiming 4000 bytes is refused,
  // while an oversized data chunk is merely cut to the file's length.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    const char* error;
  } cases[] = {
      {"empty", {}, not_wav},
      {"eleven bytes", Bytes().text("RIFF").le32(3).text("WAV").b, not_wav},
      {"RIFX", wav_file("RIFX", {{"fmt ", fmt}, {"data", data}}), not_wav},
      {"not WAVE", Bytes().text("RIFF").le32(4).text("AVI ").text("fmt ").le32(0).b, not_wav},
      {"header only", Bytes().text("RIFF").le32(4).text("WAVE").b, incomplete},
      {"19 bytes", Bytes().text("RIFF").le32(4).text("WAVE").text("fmt").b, incomplete},
      {"no data", wav_file("RIFF", {{"fmt ", fmt}}), incomplete},
      {"no fmt", wav_file("RIFF", {{"data", data}}), incomplete},
      {"fmt of 14 bytes", wav_file("RIFF", {{"fmt ", std::vector<uint8_t>(fmt.begin(), fmt.begin() + 14)},
                                            {"data", data}}), incomplete},
      {"fmt cut by the end of the file", wav_file("RIFF", {{"data", data}, {"fmt ", fmt, 4000}}), incomplete},
      {"walk that would wrap around", wrap, incomplete},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundTrackInfo info;
    // A marker that shows whether a failed read leaves the caller's info as it was.
    info.codec = "untouched";
    FileReader file;
    file.open_memory(c.file.data(), c.file.size());
    std::string error;
    EXPECT_FALSE(read_wav_info(file, info, error));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(info.codec, "untouched");
  }
}

// is_wav_file has to answer false, not fail, for a missing file, an empty path and a file too
// short for a header. It accepts BW64 as well as RIFF-style headers, but not RIFX.
TEST(WavInfo, FilesOnDisk) {
  const auto good = wav_file("BW64", {{"fmt ", wav_fmt(1, 1, 8000, 2, 16)}, {"data", pcm16_body(3, 1)}});
  const std::string path = write_temp("gen_is_wav.wav", good);
  const std::string rifx = write_temp("gen_rifx.wav", wav_file("RIFX", {{"data", {}}}));
  const std::string tiny = write_temp("gen_tiny.wav", {'R', 'I', 'F', 'F'});
  EXPECT_TRUE(is_wav_file(wide_path(path)));
  EXPECT_FALSE(is_wav_file(wide_path(rifx)));
  EXPECT_FALSE(is_wav_file(wide_path(tiny)));
  EXPECT_FALSE(is_wav_file(wide_path(media_file("no such file.wav"))));
  EXPECT_FALSE(is_wav_file(L""));
  SoundTrackInfo info;
  std::string error;
  EXPECT_TRUE(read_wav_info(wide_path(path), info, error)) << error;
  EXPECT_EQ(info.frames, 3u);
  // Reuses info and error from the successful read, so the message must be set afresh on failure.
  EXPECT_FALSE(read_wav_info(wide_path(media_file("no such file.wav")), info, error));
  EXPECT_EQ(error, "cannot open the file");
}

// bytes are in file order, and the size of expected is the number of samples to convert.
struct ConvertCase {
  const char* name;
  uint32_t bits;
  bool is_float, big_endian, is_signed;
  std::vector<uint8_t> bytes;
  std::vector<float> expected;
};

// Integers are divided by 2^(bits - 1), after unsigned 8-bit samples are centred on 128: 0xFF
// gives (255 - 128) / 128 = 0.9921875. The lowest value maps to exactly -1. Float input is neither
// scaled nor clamped, which is why -1.5 is used.
TEST(PcmSamples, ConversionOfEveryForm) {
  float f32 = -1.5f;
  uint8_t f32_le[4], f32_be[4];
  // Copies the host's own byte order, so the _le arrays are little-endian only on a little-endian
  // host. The _be arrays are the same bytes reversed.
  std::memcpy(f32_le, &f32, 4);
  for (int i = 0; i < 4; ++i) f32_be[i] = f32_le[3 - i];
  double f64 = 0.333;
  uint8_t f64_le[8], f64_be[8];
  std::memcpy(f64_le, &f64, 8);
  for (int i = 0; i < 8; ++i) f64_be[i] = f64_le[7 - i];
  const ConvertCase cases[] = {
      {"u8", 8, false, false, false, {0x80, 0x00, 0xFF}, {0.0f, -1.0f, 0.9921875f}},
      {"s8", 8, false, false, true, {0x80, 0x00, 0x7F}, {-1.0f, 0.0f, 0.9921875f}},
      {"s16le", 16, false, false, true, {0x00, 0x80, 0xFF, 0x7F, 0x00, 0x40}, {-1.0f, 32767 / 32768.0f, 0.5f}},
      {"s16be", 16, false, true, true, {0x80, 0x00, 0x7F, 0xFF, 0xC0, 0x00}, {-1.0f, 32767 / 32768.0f, -0.5f}},
      {"s24le", 24, false, false, true, {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF},
       {1.0f - 1.0f / 8388608.0f, -1.0f, -1.0f / 8388608.0f}},
      {"s24be", 24, false, true, true, {0x7F, 0xFF, 0xFF, 0x80, 0x00, 0x00, 0x00, 0x00, 0x01},
       {1.0f - 1.0f / 8388608.0f, -1.0f, 1.0f / 8388608.0f}},
      {"s32le", 32, false, false, true, {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}, {-1.0f, 0.5f}},
      {"s32be", 32, false, true, true, {0x80, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00}, {-1.0f, -0.5f}},
      {"f32le", 32, true, false, true, std::vector<uint8_t>(f32_le, f32_le + 4), {-1.5f}},
      {"f32be", 32, true, true, true, std::vector<uint8_t>(f32_be, f32_be + 4), {-1.5f}},
      {"f64le", 64, true, false, true, std::vector<uint8_t>(f64_le, f64_le + 8), {0.333f}},
      {"f64be", 64, true, true, true, std::vector<uint8_t>(f64_be, f64_be + 8), {0.333f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SoundTrackInfo info;
    info.bits = c.bits;
    info.is_float = c.is_float;
    info.big_endian = c.big_endian;
    info.is_signed = c.is_signed;
    // One slot more than the samples need, filled with a value no row produces, to catch a write
    // past the end.
    std::vector<float> out(c.expected.size() + 1, 42.0f);
    // The count is in samples, not frames. Only the four fields set above are filled in, so the
    // conversion must not come to depend on channels or bytes_per_frame.
    convert_pcm_samples(info, c.bytes.data(), c.expected.size(), out.data());
    // Exact comparison works because the expected integer results fit a float without rounding,
    // down to the 24-bit step of 1/8388608.
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(out[i], c.expected[i]) << "sample " << i;
    EXPECT_EQ(out.back(), 42.0f);  // nothing written past the samples
  }
}

TEST(PcmFile, ReadsFramesAndStopsAtTheEnd) {
  Bytes data;
  // The left channel rises by 100 per frame and the right is its negative, so a wrong start frame
  // or swapped channels changes the values. The largest, 9900, fits in 16 bits.
  for (int i = 0; i < 100; ++i) data.le16(uint32_t(i * 100)).le16(uint32_t(-i * 100));
  const std::string path =
      write_temp("gen_read.wav", wav_file("RIFF", {{"fmt ", wav_fmt(1, 2, 48000, 4, 16)}, {"data", data.b}}));
  PcmFile pcm;
  std::string error;
  ASSERT_TRUE(pcm.open(wide_path(path), error)) << error;
  EXPECT_EQ(pcm.info.frames, 100u);
  std::vector<float> out(40, 7.0f);
  // Takes a start frame and a frame count and returns the frames read. Five stereo frames fill
  // out[0] to out[9], so out[10] must keep its 7.
  EXPECT_EQ(pcm.read(10, 5, out.data()), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(out[2 * i], (10 + i) * 100 / 32768.0f);
    EXPECT_EQ(out[2 * i + 1], -(10 + i) * 100 / 32768.0f);
  }
  EXPECT_EQ(out[10], 7.0f);
  std::fill(out.begin(), out.end(), 7.0f);
  // Only frame 99 is left of the ten requested. The rest of the buffer is left alone, not filled
  // with silence, so callers must go by the returned count.
  EXPECT_EQ(pcm.read(99, 10, out.data()), 1u);
  EXPECT_EQ(out[0], 9900 / 32768.0f);
  EXPECT_EQ(out[2], 7.0f);
  // Starting exactly at the end is an ordinary read of 0 frames, as is asking for none.
  EXPECT_EQ(pcm.read(100, 10, out.data()), 0u);
  EXPECT_EQ(pcm.read(0, 0, out.data()), 0u);
}

// One PcmFile is reused for all three opens, so each failure must replace the error of the one
// before.
TEST(PcmFile, RefusedSourcesSayWhy) {
  const std::string mp3 =
      write_temp("gen_mp3.wav", wav_file("RIFF", {{"fmt ", wav_fmt(0x55, 2, 48000, 1, 0)}, {"data", {1, 2}}}));
  const std::string junk = write_temp("gen_junk.wav", std::vector<uint8_t>(64, 0x01));
  PcmFile pcm;
  std::string error;
  EXPECT_FALSE(pcm.open(wide_path(mp3), error));
  EXPECT_EQ(error, "WAV is MP3 -- not played (PCM only)");
  // info stays filled in after this refusal, so a caller can still name the codec.
  EXPECT_EQ(pcm.info.codec, "MP3");
  std::vector<float> out(8);
  // A refused source yields no frames, even though its header was parsed.
  EXPECT_EQ(pcm.read(0, 1, out.data()), 0u);
  EXPECT_FALSE(pcm.open(wide_path(junk), error));
  // What is not a WAV file is tried as a movie, so the error comes from that side and does not
  // mention WAV.
  EXPECT_EQ(error, "not a QuickTime (.mov) or MP4 file");
  EXPECT_FALSE(pcm.open(wide_path(media_file("missing.wav")), error));
  EXPECT_EQ(error, "cannot open the file");
}

// Files written by ffmpeg and sox read to the same samples as ffmpeg's own decoding of them.
TEST(PcmFile, ToolMadeFilesMatchFfmpeg) {
  // WAV files report WAVE as their fourcc, movies the code of their sound format. The in24 and
  // fl32 pairs share both fourcc and codec name, so a mistake in byte order would show only in the
  // samples.
  struct Case {
    const char* file;
    const char* codec;
    uint32_t channels, rate;
    const char* fourcc;
  } cases[] = {
      {"wav_s16.wav", "PCM 16-bit", 2, 48000, "WAVE"},     {"wav_s32.wav", "PCM 32-bit", 2, 48000, "WAVE"},
      {"wav_f32.wav", "PCM 32-bit float", 2, 48000, "WAVE"}, {"wav_f64.wav", "PCM 64-bit float", 2, 48000, "WAVE"},
      {"wav_rf64.wav", "PCM 24-bit", 2, 48000, "WAVE"},    {"wav_sox_s24.wav", "PCM 24-bit", 3, 44100, "WAVE"},
      {"wav_sox_u8.wav", "PCM 8-bit", 1, 22050, "WAVE"},   {"snd_sowt.mov", "PCM 16-bit", 2, 48000, "sowt"},
      {"snd_twos.mov", "PCM 16-bit", 2, 48000, "twos"},    {"snd_in24.mov", "PCM 24-bit", 2, 48000, "in24"},
      {"snd_in24be.mov", "PCM 24-bit", 2, 48000, "in24"},  {"snd_in32.mov", "PCM 32-bit", 2, 48000, "in32"},
      {"snd_fl32.mov", "PCM 32-bit float", 2, 48000, "fl32"}, {"snd_fl32be.mov", "PCM 32-bit float", 2, 48000, "fl32"},
      {"snd_fl64.mov", "PCM 64-bit float", 2, 48000, "fl64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // The reference sits beside the source under the same stem: wav_s16.wav is compared with
    // wav_s16.f32.
    const std::string base = std::string(c.file).substr(0, std::string(c.file).rfind('.'));
    const std::vector<float> expected = load_floats(media_file(base + ".f32"));
    ASSERT_FALSE(expected.empty()) << "missing reference " << base << ".f32";
    PcmFile pcm;
    std::string error;
    ASSERT_TRUE(pcm.open(wide_path(media_file(c.file)), error)) << error;
    EXPECT_EQ(pcm.info.fourcc, c.fourcc);
    EXPECT_EQ(pcm.info.codec, c.codec);
    EXPECT_EQ(pcm.info.channels, c.channels);
    EXPECT_EQ(pcm.info.rate, c.rate);
    // Must hold before the loops below, since got is sized from expected and is written by frame
    // position.
    ASSERT_EQ(pcm.info.frames * c.channels, expected.size());
    // Read in uneven pieces so reads start and end inside the movies' chunks.
    std::vector<float> got(expected.size() + c.channels, 0.0f);
    uint64_t at = 0;
    // Piece sizes run 1, 4, 13, 40, 121, 364, 1093, 1233 and so on. The remainder plus 1 stays
    // between 1 and 2047, so a request is never empty.
    for (uint64_t piece = 1; at < pcm.info.frames; piece = piece * 3 % 2047 + 1) {
      uint64_t n = pcm.read(at, piece, got.data() + at * c.channels);
      // Only the last piece may come back short. The ASSERT also ends the loop if a read returns 0
      // early, when at would stop advancing.
      ASSERT_EQ(n, std::min(piece, pcm.info.frames - at)) << "at frame " << at;
      at += n;
    }
    // Counts every mismatch but prints only the first five, so a file decoded wrongly throughout
    // does not flood the log.
    size_t bad = 0;
    for (size_t i = 0; i < expected.size(); ++i)
      if (std::fabs(got[i] - expected[i]) > 1e-7f && bad++ < 5) ADD_FAILURE() << "sample " << i << ": " << got[i] << " vs " << expected[i];
    EXPECT_EQ(bad, 0u);
  }
}
