/*
 * Tests the HAP path from frame bytes to texture bytes by two routes. parse and unpack_frame work
 * on a frame held in memory: the parser lists textures and their chunks, then a thread pool
 * unpacks the chunks. read_frame gives the same kind of frame to the deck's reader as a range
 * inside a larger file, where errors also carry the frame number. Most input is generated, so the
 * expected texture bytes are known exactly; for ffmpeg's files a small block decoder turns the
 * unpacked textures into pixels and compares pictures within a tolerance.
 */
#include "video/hap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>

#include "media_files.h"
#include "media_writer.h"
#include "media/movie_reader.h"
#include "video/frame_decode.h"
#include "video/thread_pool.h"

namespace {

// What one parse gave: the textures count only when ok is true, and the error text only when it is
// false.
struct Parsed {
  bool ok = false;
  std::vector<HapTexture> textures;
  std::string error;
};

// Chunk offsets in the result count from the start of this frame, so the same bytes must be passed
// again when the chunks are unpacked.
Parsed parse(const std::vector<uint8_t>& frame) {
  Parsed p;
  p.ok = parse_hap_frame(frame.data(), frame.size(), p.textures, p.error);
  return p;
}

// Unpacks every texture of a frame the way a deck does: one piece per chunk on the pool.
bool unpack_frame(ThreadPool& pool, const std::vector<uint8_t>& frame, const std::vector<HapTexture>& textures,
                  std::vector<std::vector<uint8_t>>& out) {
  // Points into the caller's textures and into the output buffers. Neither may be resized until
  // the pool has finished.
  struct Job {
    const HapChunk* chunk;
    uint8_t* dest;
  };
  std::vector<Job> jobs;
  out.assign(textures.size(), {});
  for (size_t t = 0; t < textures.size(); ++t) {
    // Each buffer gets its full size before pointers into it are taken. The 0xCD filling makes a
    // byte that no chunk wrote show up in the comparison.
    out[t].assign(textures[t].unpacked_bytes, 0xCD);
    // Chunks fill the texture in table order, wherever they lie in the frame: unpacked sizes of 2,
    // 3 and 1 go to 0, 2 and 5. The places do not overlap, so the workers need no lock.
    uint64_t at = 0;
    for (const HapChunk& c : textures[t].chunks) {
      jobs.push_back({&c, out[t].data() + at});
      at += c.unpacked;
    }
  }
  // Several workers may set this at once, hence the atomic. It only ever changes to true, so one
  // bad chunk fails the whole frame.
  std::atomic<bool> failed{false};
  pool.parallel_for(jobs.size(), [&](uint64_t i) {
    if (!unpack_hap_chunk(frame.data(), *jobs[i].chunk, jobs[i].dest, jobs[i].chunk->unpacked)) failed = true;
  });
  return !failed;
}

// The same n and seed give the same bytes on every run, so a failure can be repeated.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::vector<uint8_t> out(n);
  // Runs of repeated bytes so Snappy has something to compress, with noise between them.
  for (size_t i = 0; i < n;) {
    uint8_t v = uint8_t(gen());
    // Runs are 1 to 24 bytes long, and about one byte in eight is replaced by noise. The last run
    // stops at n.
    size_t run = gen() % 24 + 1;
    for (size_t k = 0; k < run && i < n; ++k) out[i++] = (gen() % 8 == 0) ? uint8_t(gen()) : v;
  }
  return out;
}

// A frame as a deck finds it: `before` bytes of other media ahead of it in the file, more after it
// unless `cut` bytes of the frame are missing at the file's end.
struct FrameInFile {
  // The size stays that of the whole frame even when its end is cut off, as a movie's tables would
  // still announce it.
  std::vector<uint8_t> file;
  uint64_t offset = 0;
  uint32_t size = 0;
};
// cut must not be larger than the frame. An uncut frame is followed by 64 bytes of 0xEE, so
// reading too far meets wrong bytes instead of the end of the file.
FrameInFile in_file(const std::vector<uint8_t>& frame, size_t before, size_t cut = 0) {
  FrameInFile f;
  f.file = random_bytes(before, 99);
  f.offset = before;
  f.size = uint32_t(frame.size());
  f.file.insert(f.file.end(), frame.begin(), frame.end() - std::ptrdiff_t(cut));
  if (!cut) f.file.resize(f.file.size() + 64, 0xEE);
  return f;
}

// Reads and unpacks the frame through the deck's path; `out` gets textures of the given formats and sizes.
bool read_frame(const FrameInFile& f, ThreadPool& pool, const std::vector<uint8_t>& formats,
                const std::vector<size_t>& sizes, std::vector<std::vector<uint8_t>>& out, std::string& error) {
  // formats and sizes run in parallel, one entry for each texture, and the layout tells the reader
  // where each texture goes and how much room it has. The buffers in out are sized here and must
  // stay in place during the call.
  FileReader reader;
  reader.open_memory(f.file.data(), f.file.size());
  FrameLayout layout;
  layout.texture_count = int32_t(formats.size());
  out.assign(formats.size(), {});
  for (size_t t = 0; t < formats.size(); ++t) {
    out[t].assign(sizes[t], 0xCD);
    layout.formats[t] = formats[t];
    layout.dest[t] = out[t].data();
    layout.dest_size[t] = sizes[t];
  }
  // Room for the packed frame, separate from the unpacked textures.
  std::vector<uint8_t> buffer(f.size);
  // The 5 is the frame number, which the tests look for in messages such as "frame 5 cannot be
  // read".
  return read_and_unpack_frame(5, reader, f.offset, f.size, buffer.data(), layout, pool, error);
}

// ---- A small block-compression decoder, only for comparing pictures with ffmpeg's decoder ----
void colour_block(const uint8_t* b, bool four_colours, uint8_t px[16][4]) {
  // Two 16-bit end colours, low byte first, with 5 bits of red, 6 of green and 5 of blue.
  const uint16_t c0 = uint16_t(b[0] | (b[1] << 8)), c1 = uint16_t(b[2] | (b[3] << 8));
  int p[4][4];
  for (int k = 0; k < 2; ++k) {
    const uint16_t c = k ? c1 : c0;
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, bl = c & 31;
    // Repeating the top bits in the low ones stretches the range to 0..255: 31 becomes 255 and 16
    // becomes 132. A plain shift would leave full white at 248.
    p[k][0] = (r << 3) | (r >> 2);
    p[k][1] = (g << 2) | (g >> 4);
    p[k][2] = (bl << 3) | (bl >> 2);
    p[k][3] = 255;
  }
  for (int ch = 0; ch < 3; ++ch) {
    // In a DXT1 block the order of the raw end colours picks the mode: c0 above c1 gives two
    // colours between them, otherwise one midpoint and a transparent black. Blocks with their own
    // alpha part pass four_colours and use the first mode in either order. Ends of 255 and 0 give
    // 170 and 85.
    if (four_colours || c0 > c1) {
      p[2][ch] = (2 * p[0][ch] + p[1][ch]) / 3;
      p[3][ch] = (p[0][ch] + 2 * p[1][ch]) / 3;
    } else {
      p[2][ch] = (p[0][ch] + p[1][ch]) / 2;
      p[3][ch] = 0;
    }
  }
  p[2][3] = 255;
  p[3][3] = (four_colours || c0 > c1) ? 255 : 0;
  // Two bits for each pixel, the first pixel in the lowest bits, row by row.
  const uint32_t idx = uint32_t(b[4]) | (uint32_t(b[5]) << 8) | (uint32_t(b[6]) << 16) | (uint32_t(b[7]) << 24);
  for (int i = 0; i < 16; ++i)
    for (int ch = 0; ch < 4; ++ch) px[i][ch] = uint8_t(p[(idx >> (2 * i)) & 3][ch]);
}

// Decodes 8 bytes, two end values and sixteen 3-bit indices, into one value for each pixel. It
// serves both the alpha half of 16-byte blocks and the alpha-only format.
void single_channel_block(const uint8_t* b, uint8_t out[16]) {
  int a[8] = {b[0], b[1]};
  // The order of the ends picks the mode. 70 and 0 give six steps between them: 60, 50, 40, 30, 20
  // and 10. 10 and 60 give four, 20, 30, 40 and 50, and the last two entries are exactly 0 and
  // 255.
  if (a[0] > a[1]) {
    for (int i = 2; i < 8; ++i) a[i] = ((8 - i) * a[0] + (i - 1) * a[1]) / 7;
  } else {
    for (int i = 2; i < 6; ++i) a[i] = ((6 - i) * a[0] + (i - 1) * a[1]) / 5;
    a[6] = 0;
    a[7] = 255;
  }
  // The indices cross byte borders (pixel 2 takes bits 6 to 8), so all 48 bits are gathered into
  // one number first.
  uint64_t bits = 0;
  for (int i = 0; i < 6; ++i) bits |= uint64_t(b[2 + i]) << (8 * i);
  for (int i = 0; i < 16; ++i) out[i] = uint8_t(a[(bits >> (3 * i)) & 7]);
}

// Turns a texture's blocks into w x h RGBA pixels. blocks must hold the full texture for that
// format and size, since nothing here checks its length.
std::vector<uint8_t> decode_texture(uint8_t format, const std::vector<uint8_t>& blocks, uint32_t w, uint32_t h) {
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  // Part blocks at the right and bottom count as whole ones: a width of 1922 has 481 columns of
  // blocks.
  const uint32_t bw = (w + 3) / 4, bh = (h + 3) / 4;
  const size_t block = (format == kHapFormatDxt5 || format == kHapFormatYCoCg) ? 16 : 8;
  for (uint32_t by = 0; by < bh; ++by) {
    for (uint32_t bx = 0; bx < bw; ++bx) {
      const uint8_t* b = &blocks[(size_t(by) * bw + bx) * block];
      uint8_t px[16][4];
      uint8_t alpha[16];
      if (format == kHapFormatRgtc1) {
        single_channel_block(b, alpha);
        // The single channel is shown as opaque grey.
        for (int i = 0; i < 16; ++i) px[i][0] = px[i][1] = px[i][2] = alpha[i], px[i][3] = 255;
      } else if (format == kHapFormatDxt1) {
        colour_block(b, false, px);
      } else {
        single_channel_block(b, alpha);
        // The alpha half comes first in a 16-byte block and the colour half follows at byte 8.
        colour_block(b + 8, true, px);
        for (int i = 0; i < 16; ++i) px[i][3] = alpha[i];
      }
      if (format == kHapFormatYCoCg) {
        for (auto& p : px) {
          // HAP Q keeps brightness in alpha, the two colour differences in red and green around
          // 128, and their scale in blue. A stored (148, 128, 8, 100) has scale 2, co 10 and cg 0,
          // which gives (110, 100, 90). All four are read before p is overwritten.
          const int scale = (p[2] >> 3) + 1, co = (p[0] - 128) / scale, cg = (p[1] - 128) / scale, y = p[3];
          p[0] = uint8_t(std::clamp(y + co - cg, 0, 255));
          p[1] = uint8_t(std::clamp(y + cg, 0, 255));
          p[2] = uint8_t(std::clamp(y - co - cg, 0, 255));
          p[3] = 255;
        }
      }
      for (int i = 0; i < 16; ++i) {
        const uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        // Pixels of an edge block that lie outside the picture are dropped.
        if (x < w && y < h) std::copy(px[i], px[i] + 4, &rgba[(size_t(y) * w + x) * 4]);
      }
    }
  }
  return rgba;
}

}  // namespace

// Sizes count whole 4 x 4 blocks of 8 or 16 bytes: 1922 x 1080 is 481 x 270 x 16, and 5 x 5 needs
// 2 x 2 blocks. The last case has 2^32 pixels, which a product of width and height in 32 bits
// would turn into 0.
TEST(HapFrame, TextureBytes) {
  EXPECT_EQ(hap_texture_bytes(0xB, 1920, 1080), 1036800u);
  EXPECT_EQ(hap_texture_bytes(0xF, 1922, 1080), 2077920u);
  EXPECT_EQ(hap_texture_bytes(0xE, 4, 4), 16u);
  EXPECT_EQ(hap_texture_bytes(0x1, 5, 5), 32u);
  EXPECT_EQ(hap_texture_bytes(0xB, 65536, 65536), 8ull * 16384 * 16384);
}

TEST(HapFrame, Sections) {
  // Header forms: 24-bit size, and size 0 with a 32-bit size after it.
  auto r = parse(Bytes().le24(0).u8(0xAB).le32(0).b);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.textures.size(), 1u);
  // The type byte holds two values: the high half is the compressor and the low half the texture
  // format.
  EXPECT_EQ(r.textures[0].format, 0xB);
  EXPECT_EQ(r.textures[0].compressor, 0xA);
  ASSERT_EQ(r.textures[0].chunks.size(), 1u);
  // The long header is 8 bytes: the four of the short form and the 32-bit size.
  EXPECT_EQ(r.textures[0].chunks[0].offset, 8u);
  EXPECT_EQ(r.textures[0].unpacked_bytes, 0u);

  r = parse(hap_section(0xAE, std::vector<uint8_t>(2048, 7)));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.textures[0].chunks[0].unpacked, 2048u);
  EXPECT_EQ(r.textures[0].chunks[0].offset, 4u);
  EXPECT_EQ(r.textures[0].unpacked_bytes, 2048u);

  uint64_t size = 0, start = 0;
  uint8_t type = 0;
  std::string error;
  const auto frame = Bytes().le24(2).u8(0xAB).u8(1).u8(2).b;
  EXPECT_FALSE(read_hap_section(frame.data(), 3, 2, size, type, start, error));
  EXPECT_EQ(error, "truncated HAP section header");
  EXPECT_TRUE(read_hap_section(frame.data(), 0, 6, size, type, start, error));
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(start, 4u);
  // The 4-byte header and the payload of 2 need 6 bytes, so a limit of 5 is one short.
  EXPECT_FALSE(read_hap_section(frame.data(), 0, 5, size, type, start, error));
  EXPECT_EQ(error, "HAP section runs past the end of the frame");
}

TEST(HapFrame, DamagedFramesSayWhatIsWrong) {
  const auto compressors3 = hap_section(0x02, {0x0A, 0x0A, 0x0A});
  // Puts the instructions in their own section ahead of the chunk data, inside a texture section
  // marked as chunked. Each case can then spoil one table and leave the rest well formed.
  auto chunked = [](std::vector<uint8_t> instructions, std::vector<uint8_t> data) {
    return hap_section(0xCB, concat({hap_section(0x01, instructions), data}));
  };
  auto sizes = [](std::vector<uint32_t> v) {
    Bytes b;
    for (uint32_t s : v) b.le32(s);
    return hap_section(0x03, b.b);
  };
  // In the offset case the chunk data starts at byte 47, so 0xFFFFFFF0 added to it in 32 bits
  // would wrap to 31, back inside the frame. The sum has to be made in a wider type for the error
  // to appear.
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    const char* error;
  } cases[] = {
      {"empty frame", {}, "truncated HAP section header"},
      {"four bytes announcing a long header", Bytes().le24(0).u8(0xAB).b, "truncated HAP section header"},
      {"section past the end", Bytes().le24(10).u8(0xAB).zeros(9).b, "HAP section runs past the end of the frame"},
      {"unknown format", hap_section(0xA2, {1, 2}), "texture format is none of HAP, HAP Alpha, HAP Q or HAP Q Alpha"},
      {"unknown compressor", hap_section(0xDB, {1, 2}), "HAP section with unknown compressor"},
      {"no decode instructions", hap_section(0xCB, hap_section(0x02, {0x0A})),
       "chunked HAP frame without decode instructions"},
      {"empty decode instructions", chunked({}, {}), "chunked HAP frame without compressor or size table"},
      {"no size table", chunked(compressors3, {}), "chunked HAP frame without compressor or size table"},
      {"tables disagree", chunked(concat({compressors3, sizes({1, 1})}), {1, 1, 1}),
       "chunked HAP frame whose tables disagree on the chunk count"},
      {"offset table disagrees", chunked(concat({compressors3, sizes({1, 1, 1}), hap_section(0x04, Bytes().le32(0).b)}),
                                         {1, 1, 1}),
       "chunked HAP frame whose tables disagree on the chunk count"},
      {"unknown chunk compressor", chunked(concat({hap_section(0x02, {0x0A, 0x0C}), sizes({1, 1})}), {1, 1}),
       "HAP chunk with unknown compressor"},
      {"chunk past the end", chunked(concat({compressors3, sizes({1, 1, 5})}), {1, 1, 1}),
       "HAP chunk runs past the end of the frame"},
      {"chunk offset past the end",
       chunked(concat({compressors3, sizes({1, 1, 1}), hap_section(0x04, Bytes().le32(0).le32(1).le32(0xFFFFFFF0).b)}),
               {1, 1, 1}),
       "HAP chunk runs past the end of the frame"},
      {"Snappy length unreadable", hap_section(0xBB, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), "damaged Snappy chunk"},
      {"damaged texture inside a container", hap_section(0x0D, concat({hap_section(0xAF, {1}), hap_section(0xA7, {1})})),
       "texture format is none of HAP, HAP Alpha, HAP Q or HAP Q Alpha"},
      {"texture past the container", concat({hap_section(0x0D, Bytes().le24(4).u8(0xAB).b), {1, 2, 3, 4}}),
       "HAP section runs past the end of the frame"},
  };
  ThreadPool pool(2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.frame);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
    // Read from a file piece by piece, the frame fails the same way, named.
    std::vector<std::vector<uint8_t>> out;
    std::string error;
    // The layout is one small texture that does not match most cases. The expected message is
    // still the parser's, so the frame's own damage has to be reported ahead of any mismatch with
    // the layout.
    EXPECT_FALSE(read_frame(in_file(c.frame, 5000), pool, {0xB}, {8}, out, error));
    EXPECT_EQ(error, std::string("frame 5: ") + c.error);
  }
  // A container without textures fails with a message of its own.
  auto r = parse(hap_section(0x0D, {}));
  // Only failure with some message is required here, not its wording.
  EXPECT_FALSE(r.ok);
  EXPECT_FALSE(r.error.empty());
}

TEST(HapFrame, ChunkTablesPlaceEveryChunk) {
  // Three stored chunks (3 bytes of compressors, 12 of sizes) back to back after the instructions.
  auto frame = hap_texture(0xB, {{false, {1, 1}}, {false, {2, 2, 2}}, {false, {3}}}, true, false);
  auto r = parse(frame);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.textures[0].chunks.size(), 3u);
  // The stored chunks are 2, 3 and 1 bytes long, so the data is the last 6 bytes of the frame.
  const uint64_t data = frame.size() - 6;
  EXPECT_EQ(r.textures[0].chunks[0].offset, data);
  EXPECT_EQ(r.textures[0].chunks[1].offset, data + 2);
  EXPECT_EQ(r.textures[0].chunks[2].offset, data + 5);
  EXPECT_EQ(r.textures[0].unpacked_bytes, 6u);

  // With an offset table the chunks may lie in any order.
  frame = hap_texture(0xB, {{false, {1, 1}}, {false, {2, 2, 2}}, {false, {3}}}, true, true);
  // Here the chunks are stored last to first: chunk 2 takes one byte at 0, chunk 1 three bytes at
  // 1, and chunk 0 starts at 4. The parsed list keeps the table's order, which unpacking relies on
  // to place them.
  const uint64_t data_after_offsets = frame.size() - 6;
  r = parse(frame);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.textures[0].chunks[2].offset, data_after_offsets);
  EXPECT_EQ(r.textures[0].chunks[1].offset, data_after_offsets + 1);
  EXPECT_EQ(r.textures[0].chunks[0].offset, data_after_offsets + 4);
}

// Our own frames in every form, unpacked on the pool, give back exactly the texture bytes put in.
TEST(HapFrame, GeneratedFramesUnpackToTheirTextures) {
  ThreadPool pool(3);
  // 64 x 32 pixels are 16 x 8 blocks, so colour has 2048 bytes and alpha 1024. The different seeds
  // let a swap of the two show.
  const auto colour = random_bytes(hap_texture_bytes(0xF, 64, 32), 1);
  const auto alpha = random_bytes(hap_texture_bytes(0x1, 64, 32), 2);
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> formats;
    std::vector<std::vector<uint8_t>> textures;
  } cases[] = {
      {"stored whole", hap_texture(0xF, {{false, colour}}), {0xF}, {colour}},
      {"snappy whole", hap_texture(0xF, {{true, colour}}), {0xF}, {colour}},
      {"one snappy chunk in a chunk table", hap_texture(0xF, {{true, colour}}, true), {0xF}, {colour}},
      {"chunks without offsets", hap_texture(0xF, hap_split(colour, 7, true)), {0xF}, {colour}},
      {"chunks with offsets", hap_texture(0xF, hap_split(colour, 7, true), true, true), {0xF}, {colour}},
      {"64 chunks mixed", hap_texture(0xF, [&] {
         // Every third chunk, from the first, is stored and the others are compressed, so the
         // compressor must be looked up for each chunk.
         auto c = hap_split(colour, 64, true);
         for (size_t i = 0; i < c.size(); i += 3) c[i].snappy = false;
         return c;
       }(), true, true), {0xF}, {colour}},
      {"alpha only", hap_texture(0x1, hap_split(alpha, 4, true)), {0x1}, {alpha}},
      {"hap q alpha", hap_section(0x0D, concat({hap_texture(0xF, hap_split(colour, 5, true), true, true),
                                                hap_texture(0x1, {{true, alpha}})})),
       {0xF, 0x1}, {colour, alpha}},
      {"hap q alpha, long container header", hap_section(0xAD, concat({hap_texture(0xF, {{false, colour}}),
                                                                       hap_texture(0x1, hap_split(alpha, 2, false))}),
                                                         true),
       {0xF, 0x1}, {colour, alpha}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parse(c.frame);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.textures.size(), c.formats.size());
    std::vector<std::vector<uint8_t>> out;
    ASSERT_TRUE(unpack_frame(pool, c.frame, r.textures, out));
    // Textures are compared in the order they lie in the container, colour before alpha.
    for (size_t t = 0; t < c.formats.size(); ++t) {
      EXPECT_EQ(r.textures[t].format, c.formats[t]);
      EXPECT_TRUE(out[t] == c.textures[t]) << "texture " << t;
    }
  }
}

// Frames read from their file the way a deck reads them (headers first, then each chunk by the
// worker that unpacks it) give exactly the texture bytes put in, wherever their headers and chunks lie.
TEST(HapFrame, FramesReadChunkByChunkFromTheFile) {
  ThreadPool pool(3);
  const auto colour = random_bytes(hap_texture_bytes(0xF, 256, 128), 4);  // 32 KB: chunks lie past the first read
  const auto alpha = random_bytes(hap_texture_bytes(0x1, 256, 128), 5);
  const std::vector<uint8_t> half(colour.begin(), colour.begin() + std::ptrdiff_t(colour.size() / 2));
  // Two chunks whose offset table points both at the same stored bytes.
  const auto shared_bytes = [&] {
    Bytes instructions;
    instructions.add(hap_section(0x02, {0x0A, 0x0A}))
        .add(hap_section(0x03, Bytes().le32(uint32_t(half.size())).le32(uint32_t(half.size())).b))
        .add(hap_section(0x04, Bytes().le32(0).le32(0).b));
    // The frame carries 16384 bytes of data but unpacks to 32768, so the chunks' total size may
    // exceed what the frame holds.
    return hap_section(0xCF, concat({hap_section(0x01, instructions.b), half}));
  }();
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    std::vector<std::vector<uint8_t>> textures;
  } cases[] = {
      {"snappy whole", hap_texture(0xF, {{true, colour}}), {colour}},
      {"stored whole", hap_texture(0xF, {{false, colour}}), {colour}},
      {"8 snappy chunks", hap_texture(0xF, hap_split(colour, 8, true)), {colour}},
      {"chunks stored in reverse, with offsets", hap_texture(0xF, hap_split(colour, 5, false), true, true), {colour}},
      {"64 chunks mixed", hap_texture(0xF, [&] {
         auto c = hap_split(colour, 64, true);
         for (size_t i = 0; i < c.size(); i += 3) c[i].snappy = false;
         return c;
       }(), true, true), {colour}},
      {"hap q alpha: the alpha texture's header far into the frame",
       hap_section(0x0D, concat({hap_texture(0xF, hap_split(colour, 4, false)), hap_texture(0x1, hap_split(alpha, 3, true))})),
       {colour, alpha}},
      {"chunks sharing their bytes", shared_bytes, {concat({half, half})}},
      {"a frame smaller than the first read", hap_texture(0xF, {{true, std::vector<uint8_t>(64, 9)}}),
       {std::vector<uint8_t>(64, 9)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> formats;
    std::vector<size_t> sizes;
    for (const auto& t : c.textures) {
      // The first texture of each case is colour and a second one is alpha, so the formats follow
      // from the position.
      formats.push_back(formats.empty() ? 0xF : 0x1);
      sizes.push_back(t.size());
    }
    // Once at the start of the file and once at an odd offset, which shows that chunk offsets are
    // taken from the frame's start and not the file's.
    for (size_t before : {size_t(0), size_t(12345)}) {
      std::vector<std::vector<uint8_t>> out;
      std::string error;
      ASSERT_TRUE(read_frame(in_file(c.frame, before), pool, formats, sizes, out, error)) << error;
      for (size_t t = 0; t < out.size(); ++t) EXPECT_TRUE(out[t] == c.textures[t]) << "texture " << t;
    }
  }
}

// A frame cut short by the file's end cannot be read, wherever the cut falls; it never reads on.
TEST(HapFrame, FramesCutByTheFilesEndCannotBeRead) {
  ThreadPool pool(3);
  const auto colour = random_bytes(hap_texture_bytes(0xF, 256, 128), 6);
  const auto frame = hap_section(0x0D, concat({hap_texture(0xF, hap_split(colour, 4, true)),
                                               hap_texture(0x1, {{true, std::vector<uint8_t>(64, 1)}})}));
  // The small cuts take only the tail of the last texture. The largest leaves the first 10 bytes,
  // too few for the headers and chunk tables.
  for (size_t cut : {size_t(1), size_t(100), frame.size() / 2, frame.size() - 10}) {
    SCOPED_TRACE(cut);
    std::vector<std::vector<uint8_t>> out;
    std::string error;
    EXPECT_FALSE(read_frame(in_file(frame, 777, cut), pool, {0xF, 0x1}, {colour.size(), 64}, out, error));
    // There is no parser message after the number: missing bytes count as a failed read, not as a
    // damaged frame.
    EXPECT_EQ(error, "frame 5 cannot be read");
  }
}

TEST(HapFrame, UnpackRefusesWrongPlacesAndDamage) {
  const auto data = random_bytes(4096, 3);
  auto frame = hap_texture(0xB, {{true, data}});
  auto r = parse(frame);
  ASSERT_TRUE(r.ok) << r.error;
  const HapChunk chunk = r.textures[0].chunks[0];
  // One byte more than the texture, so the call that claims 4097 bytes really has them.
  std::vector<uint8_t> out(4097);
  std::string error;
  // The place must match the unpacked size of 4096 exactly; one byte less and one byte more are
  // both refused.
  EXPECT_FALSE(unpack_hap_chunk(frame.data(), chunk, out.data(), 4095, &error));
  EXPECT_EQ(error, "HAP chunk does not fit its place in the texture");
  EXPECT_FALSE(unpack_hap_chunk(frame.data(), chunk, out.data(), 4097, &error));
  // Damage in the compressed bytes after the length: the length still reads, the unpack fails.
  for (size_t i = 4; i < frame.size(); i += 7) frame[i] ^= 0x5A;
  r = parse(frame);
  // Either the parser or the unpacking may notice the damage, and the message is the same both
  // ways.
  if (r.ok) {
    EXPECT_FALSE(unpack_hap_chunk(frame.data(), r.textures[0].chunks[0], out.data(), r.textures[0].chunks[0].unpacked,
                                  &error));
    EXPECT_EQ(error, "damaged Snappy chunk");
  } else {
    EXPECT_EQ(r.error, "damaged Snappy chunk");
  }
}

// A HAP Q Alpha and an alpha-only movie of our own, through the movie reader and the frame parser.
TEST(HapFrame, GeneratedMoviesOfTheFormsFfmpegCannotWrite) {
  ThreadPool pool(2);
  for (const char* fourcc : {"HapM", "HapA"}) {
    SCOPED_TRACE(fourcc);
    const bool with_colour = std::string(fourcc) == "HapM";
    std::vector<uint8_t> media;
    std::vector<std::vector<std::vector<uint8_t>>> sources;
    TrackTables t;
    t.sample_entry = video_sample_entry(fourcc, 40, 20);
    for (uint32_t f = 0; f < 4; ++f) {
      // Colour goes first when there is any, then alpha, matching the order in which the parser
      // lists them. The seeds differ from frame to frame, so a frame read from the wrong offset
      // does not compare equal.
      std::vector<std::vector<uint8_t>> textures;
      if (with_colour) textures.push_back(random_bytes(hap_texture_bytes(0xF, 40, 20), 10 + f));
      textures.push_back(random_bytes(hap_texture_bytes(0x1, 40, 20), 20 + f));
      // The alpha-only frames have 1, 2, 3 and 4 chunks, and every second one has an offset table,
      // so one movie covers several layouts.
      std::vector<uint8_t> frame = with_colour
          ? hap_section(0x0D, concat({hap_texture(0xF, hap_split(textures[0], 3, true)), hap_texture(0x1, {{true, textures[1]}})}))
          : hap_texture(0x1, hap_split(textures[0], int(f) + 1, true), true, f % 2 == 1);
      // The offset counts from the start of the file and must be taken before the frame is
      // appended, while media still ends where the frame begins.
      t.chunk_offsets.push_back(movie_media_offset() + media.size());
      t.sizes.push_back(uint32_t(frame.size()));
      media.insert(media.end(), frame.begin(), frame.end());
      sources.push_back(textures);
    }
    // Each chunk of the movie holds one frame, which is why every frame has an offset of its own
    // above. The four frames last one time unit each.
    t.stsc = {{1, 1, 1}};
    t.stts = {{4, 1}};
    const auto file = movie_file(media, {track("vide", 30, t)});
    FileReader reader;
    reader.open_memory(file.data(), file.size());
    VideoTrackInfo info;
    std::string error;
    ASSERT_TRUE(read_video_track(reader, info, error)) << error;
    EXPECT_EQ(info.fourcc, fourcc);
    ASSERT_EQ(info.frame_sizes.size(), 4u);
    for (size_t f = 0; f < 4; ++f) {
      // Cut out by the offsets and sizes the movie reader found, so a wrong table shows up as a
      // parse error or as wrong texture bytes.
      std::vector<uint8_t> frame(file.begin() + std::ptrdiff_t(info.frame_offsets[f]),
                                 file.begin() + std::ptrdiff_t(info.frame_offsets[f] + info.frame_sizes[f]));
      auto r = parse(frame);
      ASSERT_TRUE(r.ok) << r.error;
      std::vector<std::vector<uint8_t>> out;
      ASSERT_TRUE(unpack_frame(pool, frame, r.textures, out));
      ASSERT_EQ(out.size(), sources[f].size());
      for (size_t k = 0; k < out.size(); ++k) EXPECT_TRUE(out[k] == sources[f][k]) << "frame " << f << " texture " << k;
    }
  }
}

// ffmpeg's own files: our unpacked textures, decoded to pixels, are the pictures ffmpeg's HAP decoder
// makes of the same frames.
TEST(HapFrame, FfmpegMoviesUnpackToFfmpegsPictures) {
  ThreadPool pool(4);
  // chunks is the count the parser must find. The files named "none" are expected as one chunk
  // even where the name says c4 or c16. Alpha is compared only for format 0xE.
  struct Case {
    const char* name;
    uint8_t format;
    size_t chunks;
    bool compare_alpha;
  } cases[] = {
      {"hap_c1_snappy", 0xB, 1, false},  {"hap_c4_none", 0xB, 1, false},   {"hap_c64_snappy", 0xB, 64, false},
      {"hapa_c1_none", 0xE, 1, true},    {"hapa_c8_snappy", 0xE, 8, true}, {"hapq_c1_snappy", 0xF, 1, false},
      {"hapq_c16_none", 0xF, 1, false}, {"hapq_c64_snappy", 0xF, 64, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = media_file(std::string(c.name) + ".mov");
    VideoTrackInfo info;
    std::string error;
    ASSERT_TRUE(read_video_track(wide_path(path), info, error)) << error;
    const auto file = load_bytes(path);
    const auto pictures = load_bytes(media_file(std::string(c.name) + ".rgba"));
    const size_t picture_bytes = size_t(info.width) * info.height * 4;
    // The .rgba file holds all the pictures back to back. This check keeps the pointer to each
    // picture below inside the file.
    ASSERT_EQ(pictures.size(), picture_bytes * info.frame_sizes.size());
    int worst = 0;
    double total = 0;
    for (size_t f = 0; f < info.frame_sizes.size(); ++f) {
      std::vector<uint8_t> frame(file.begin() + std::ptrdiff_t(info.frame_offsets[f]),
                                 file.begin() + std::ptrdiff_t(info.frame_offsets[f] + info.frame_sizes[f]));
      auto r = parse(frame);
      ASSERT_TRUE(r.ok) << r.error;
      ASSERT_EQ(r.textures.size(), 1u);
      EXPECT_EQ(r.textures[0].format, c.format);
      EXPECT_EQ(r.textures[0].chunks.size(), c.chunks) << "compressor " << int(r.textures[0].compressor);
      // decode_texture reads blocks by position without a check, so a wrong size must stop the
      // test here.
      ASSERT_EQ(r.textures[0].unpacked_bytes, hap_texture_bytes(c.format, info.width, info.height));
      std::vector<std::vector<uint8_t>> out;
      ASSERT_TRUE(unpack_frame(pool, frame, r.textures, out));
      const auto ours = decode_texture(c.format, out[0], info.width, info.height);
      const uint8_t* theirs = &pictures[f * picture_bytes];
      for (size_t i = 0; i < picture_bytes; ++i) {
        if (i % 4 == 3 && !c.compare_alpha) continue;
        const int d = std::abs(int(ours[i]) - int(theirs[i]));
        worst = std::max(worst, d);
        total += d;
      }
    }
    // Only the rounding of the colour interpolation may differ; a misplaced chunk differs by far more.
    const double mean = total / (double(picture_bytes) * info.frame_sizes.size());
    // HAP Q is allowed 3 because red and blue each add up three decoded values, and each of them
    // may be off by one.
    EXPECT_LE(worst, c.format == 0xF ? 3 : 1) << "mean " << mean;
    EXPECT_LT(mean, 0.5);
  }
}
