/*
 * Tests the reading of QuickTime headers: finding the movie header, turning a video track's sample
 * tables into frame offsets, sizes and times, and describing a sound track with its chunks. Most
 * tests build a small valid movie in memory with the media writer, change one thing in its tables,
 * read it back and compare the facts or the exact error text. The helpers keep the true frame
 * positions beside the tables, so the tables can be altered while the expected values stay. The
 * last two tests read movies made by ffmpeg from the media folder, which must have been filled
 * beforehand.
 */
#include "media/movie_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "media_files.h"
#include "media_writer.h"

namespace {

// A movie whose video frames lie in the given chunks (each a list of frame sizes); frame i is filled
// with the byte i + 1 so a wrong offset shows.
struct VideoMovie {
  // What gets written to the file; tests edit this after video_movie returns.
  TrackTables tables;
  std::vector<uint8_t> media;
  // Where each frame really lies, counted from the start of the file. Later edits of the tables
  // leave it alone, so it serves as the expected result.
  std::vector<uint64_t> offsets;
  std::vector<uint32_t> sizes;
};

// Lays the chunks back to back from the start of the media. {{10, 20, 30}, {5}, {7, 8}} gives
// chunk offsets 28, 88 and 93 and frame offsets 28, 38, 58, 88, 93 and 100.
VideoMovie video_movie(const std::vector<std::vector<uint32_t>>& chunks, bool co64 = false) {
  VideoMovie m;
  m.tables.sample_entry = video_sample_entry("Hap1", 64, 48);
  m.tables.co64 = co64;
  uint32_t frame = 0;
  for (size_t c = 0; c < chunks.size(); ++c) {
    m.tables.chunk_offsets.push_back(movie_media_offset() + m.media.size());
    // The sample-to-chunk table is run-length coded: a chunk gets an entry only when its frame
    // count differs from that of the chunk before. Chunk numbers in it start at 1.
    if (c == 0 || chunks[c].size() != chunks[c - 1].size())
      m.tables.stsc.push_back({uint32_t(c + 1), uint32_t(chunks[c].size()), 1});
    for (uint32_t size : chunks[c]) {
      m.offsets.push_back(movie_media_offset() + m.media.size());
      m.sizes.push_back(size);
      m.media.insert(m.media.end(), size, uint8_t(++frame));
    }
  }
  m.tables.sizes = m.sizes;
  // One entry covers all frames with 100 ticks each, which is 6 frames per second at the timescale
  // of 600 that many tests use.
  m.tables.stts = {{frame, 100}};
  return m;
}

// Outcome of either read helper; only the half for the track kind that was asked for is passed to
// the reader.
struct Result {
  bool ok = false;
  std::string error;
  VideoTrackInfo video;
  SoundTrackInfo sound;
};

// The reader ends with this call, while the caller's bytes last at least until it returns, so a
// temporary movie can be passed in directly.
Result read_video(const std::vector<uint8_t>& file) {
  FileReader reader;
  reader.open_memory(file.data(), file.size());
  Result r;
  r.ok = read_video_track(reader, r.video, r.error);
  return r;
}

Result read_sound(const std::vector<uint8_t>& file) {
  FileReader reader;
  reader.open_memory(file.data(), file.size());
  Result r;
  r.ok = read_sound_track(reader, r.sound, r.error);
  return r;
}

// A complete sound track whose chunks start 1000 bytes apart from the beginning of the media. By
// default it has 2 chunks of 10 samples, which for 16-bit stereo is 40 bytes each, so the media
// needs 1040 bytes to hold them. The timescale is 48000 whatever rate the entry states, so a test
// that expects another rate shows that it was taken from the entry.
std::vector<uint8_t> sound_track_of(const std::vector<uint8_t>& entry, uint32_t chunks = 2, uint32_t per_chunk = 10,
                                    uint32_t fixed_size = 1) {
  TrackTables t;
  t.sample_entry = entry;
  t.stsc = {{1, per_chunk, 1}};
  t.fixed_size = fixed_size;
  t.sample_count = chunks * per_chunk;
  for (uint32_t c = 0; c < chunks; ++c) t.chunk_offsets.push_back(movie_media_offset() + c * 1000);
  return track("soun", 48000, t);
}

}  // namespace

TEST(MovieHeader, FindsTheMovieHeaderOrSaysWhy) {
  // The header must come back as its payload alone, without the 8 or 16 bytes of size and type.
  // All accepted cases therefore compare with these same 11 bytes, whichever size form was used.
  const auto moov_payload = atom("free", {1, 2, 3});
  // The sizes in the refused cases break one rule each: 4 is less than the 8-byte header itself,
  // while 100 and 4000 reach past the end of the file. A missing header gets a different text from
  // a damaged one.
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    bool ok;
    const char* error;
  } cases[] = {
      {"after other atoms", concat({atom("ftyp", {0, 0, 0, 0}), atom("mdat", {9, 9}), atom("moov", moov_payload)}), true, ""},
      {"size 0 runs to the end", concat({atom("ftyp", {}), Bytes().be32(0).text("moov").add(moov_payload).b}), true, ""},
      {"64-bit size", concat({atom64("wide", {}), atom64("moov", moov_payload)}), true, ""},
      {"64-bit size past the end", concat({atom("ftyp", {}), Bytes().be32(1).text("moov").be64(4000).add(moov_payload).b}),
       false, "damaged file structure"},
      {"size below its header", concat({atom("ftyp", {}), Bytes().be32(4).text("moov").b}), false,
       "damaged file structure"},
      {"size past the end", concat({atom("ftyp", {}), Bytes().be32(100).text("moov").b}), false,
       "damaged file structure"},
      {"no moov", concat({atom("ftyp", {}), atom("mdat", {1, 2, 3, 4})}), false,
       "no movie header -- not a QuickTime file, or it was not finished writing"},
      {"empty file", {}, false, "no movie header -- not a QuickTime file, or it was not finished writing"},
      {"first type not printable", concat({Bytes().be32(8).u8('f').u8(1).u8('y').u8('p').b, atom("moov", {})}), false,
       "not a QuickTime (.mov) or MP4 file"},
      {"only the first atom must be printable", concat({atom("ftyp", {}), Bytes().be32(8).u8(0).u8(1).u8(2).u8(3).b,
                                                        atom("moov", moov_payload)}), true, ""},
  };
  for (const auto& c : cases) {
    // All cases share the lines below, so a failure is told apart by the case name.
    SCOPED_TRACE(c.name);
    FileReader reader;
    reader.open_memory(c.file.data(), c.file.size());
    std::vector<uint8_t> moov;
    std::string error;
    EXPECT_EQ(find_movie_header(reader, moov, error), c.ok);
    // The error text is compared only on failure, the payload only on success.
    if (c.ok)
      EXPECT_EQ(moov, moov_payload);
    else
      EXPECT_EQ(error, c.error);
  }
}

TEST(MovieHeader, EmptyMovieHeaderHasNoTracks) {
  const auto file = concat({atom("ftyp", {}), atom("moov", {})});
  FileReader reader;
  reader.open_memory(file.data(), file.size());
  // Filled beforehand to show that the call replaces old contents instead of adding to them or
  // leaving them.
  std::vector<uint8_t> moov(5, 1);
  std::string error;
  EXPECT_TRUE(find_movie_header(reader, moov, error));
  EXPECT_TRUE(moov.empty());
  // Finding an empty header succeeds; the complaint comes a step later and names the kind of track
  // that was wanted.
  EXPECT_EQ(read_video(file).error, "no video track");
  EXPECT_EQ(read_sound(file).error, "no audio track");
}

// A movie header above 512 MiB is refused before anything is allocated; the file is sparse.
TEST(MovieHeader, ImplausiblyLargeMovieHeader) {
  const std::string path = media_file("gen_huge_moov.mov");
  {
    // 536870912 is 512 MiB, so this is the smallest size above the limit.
    const uint64_t payload = uint64_t(536870912) + 1;
    SCOPED_TRACE(payload);
    {
      FILE* f = std::fopen(path.c_str(), "wb");
      ASSERT_TRUE(f);
      // Only 24 bytes are written: an empty ftyp, then the header of a moov in the 64-bit size
      // form, whose size counts its own 16 bytes.
      auto head = Bytes().be32(8).text("ftyp").be32(1).text("moov").be64(payload + 16).b;
      std::fwrite(head.data(), 1, head.size(), f);
      std::fclose(f);
      // The file is stretched to the declared size. Without this the atom would run past the end
      // and be refused as damaged structure, before its size could be judged.
      std::filesystem::resize_file(path, 8 + 16 + payload);
    }
    VideoTrackInfo info;
    std::string error;
    // This overload opens the file by its path, unlike read_video, which hands over memory.
    EXPECT_FALSE(read_video_track(wide_path(path), info, error));
    EXPECT_EQ(error, "movie header is implausibly large");
  }
  // The checks above do not stop the test when they fail, so the large file is removed in that
  // case too.
  std::filesystem::remove(path);
}

TEST(VideoTrack, FactsAndFrameTable) {
  // Chunks of 3, 1 and 2 frames, with a run change in the middle.
  VideoMovie m = video_movie({{10, 20, 30}, {5}, {7, 8}});
  // Six frames of 1001 ticks at 30000 ticks per second, the 29.97 rate that has no exact decimal
  // form.
  m.tables.stts = {{6, 1001}};
  auto file = movie_file(m.media, {track("vide", 30000, m.tables)});
  auto r = read_video(file);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.video.fourcc, "Hap1");
  EXPECT_EQ(r.video.width, 64u);
  EXPECT_EQ(r.video.height, 48u);
  EXPECT_EQ(r.video.timescale, 30000u);
  EXPECT_EQ(r.video.fps_num, 30000u);
  EXPECT_EQ(r.video.fps_den, 1001u);
  EXPECT_DOUBLE_EQ(r.video.duration, 6 * 1001 / 30000.0);
  EXPECT_EQ(r.video.frame_offsets, m.offsets);
  EXPECT_EQ(r.video.frame_sizes, m.sizes);
  // Times are start times in ticks, each the sum of the durations before it, so the last frame
  // starts at 5 x 1001.
  EXPECT_EQ(r.video.frame_times, (std::vector<uint64_t>{0, 1001, 2002, 3003, 4004, 5005}));
}

// The expected rate is frames x timescale over the total ticks, reduced. Mixed deltas give 2 x
// 90000 / 9000 = 20/1. Five frames with only three timed give 5 x 1000 / 120 = 125/3, so untimed
// frames count in the rate but add no duration. For the huge timescale 6000000003/2 does not fit
// 32 bits, and 3000000002/1 is expected. A duration or timescale of zero must give a rate of 0
// with a denominator that is not 0.
TEST(VideoTrack, FrameRates) {
  struct Case {
    const char* name;
    uint32_t timescale;
    std::vector<SttsEntry> stts;
    uint32_t frames;
    uint32_t num, den;
    double duration;
  } cases[] = {
      {"ntsc", 30000, {{3, 1001}}, 3, 30000, 1001, 3003 / 30000.0},
      {"two entries reduce to 25/1", 12800, {{20, 512}, {5, 512}}, 25, 25, 1, 1.0},
      {"huge timescale halves", 2000000001, {{2, 1}, {1, 0}}, 3, 3000000002u, 1, 2 / 2000000001.0},
      {"zero deltas", 600, {{4, 0}}, 4, 0, 1, 0.0},
      {"timescale 0 keeps the delta as denominator", 0, {{2, 10}}, 2, 0, 10, 0.0},
      {"mixed deltas", 90000, {{1, 3000}, {1, 6000}}, 2, 20, 1, 0.1},
      {"stts short of the frames: the rest get the final time", 1000, {{2, 40}, {1, 40}}, 5, 125, 3, 0.12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One chunk holds all frames, so only the time table differs between cases. Four bytes is the
    // smallest frame the reader accepts.
    VideoMovie m = video_movie({std::vector<uint32_t>(c.frames, 4)});
    m.tables.stts = c.stts;
    auto r = read_video(movie_file(m.media, {track("vide", c.timescale, m.tables)}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.video.fps_num, c.num);
    EXPECT_EQ(r.video.fps_den, c.den);
    EXPECT_DOUBLE_EQ(r.video.duration, c.duration);
  }
}

TEST(VideoTrack, ChunkTables) {
  // co64 with an offset beyond 4 GiB: the table is read as 64-bit.
  VideoMovie wide = video_movie({{4, 4}, {4}}, true);
  // Only the table entry moves, not the media. The third frame then lies far past the end of this
  // small file, and the read is still expected to succeed with the offset unchanged.
  wide.tables.chunk_offsets[1] += uint64_t(1) << 32;
  auto r = read_video(movie_file(wide.media, {track("vide", 600, wide.tables)}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.video.frame_offsets[2], wide.offsets[2] + (uint64_t(1) << 32));
  EXPECT_EQ(r.video.frame_offsets[1], wide.offsets[1]);

  // Odd sample-to-chunk runs: a run of 0 frames per chunk, a run that starts before the previous one
  // (empty), and a final run reaching past the chunk count.
  VideoMovie odd = video_movie({{3}, {3, 3}, {3, 3}, {3}});
  odd.tables.stsc = {{1, 1, 1}, {2, 0, 1}, {2, 2, 1}, {4, 1, 1}, {3, 7, 1}};
  // chunk 1: one frame; chunks 2..3: two frames each (the 0 run places nothing); the run from chunk 4
  // ends before the next entry's chunk 3, so it is empty; the last entry starts over at chunk 3.
  odd.tables.stts = {{6, 1}};
  r = read_video(movie_file(odd.media, {track("vide", 600, odd.tables)}));
  ASSERT_TRUE(r.ok) << r.error;
  const auto& o = odd.offsets;
  // The sixth frame is o[3] again and o[5] does not appear: the last run restarts at chunk 3, and
  // although it promises seven frames there, only one of the six that stsz counts is left to
  // place.
  EXPECT_EQ(r.video.frame_offsets, (std::vector<uint64_t>{o[0], o[1], o[2], o[3], o[4], o[3]}));

  // Describing more frames than stsz counts stops at the count.
  VideoMovie more = video_movie({{2, 2}, {2, 2}});
  // Nine frames per chunk are claimed where two exist. The third frame still lands on its true
  // place, because the two chunks touch and the first one simply runs on into the second.
  more.tables.stsc = {{1, 9, 1}};
  more.tables.sizes.pop_back();
  more.tables.stts = {{3, 1}};
  r = read_video(movie_file(more.media, {track("vide", 600, more.tables)}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.video.frame_offsets, (std::vector<uint64_t>{more.offsets[0], more.offsets[1], more.offsets[2]}));

  // A constant sample size.
  VideoMovie fixed = video_movie({{6, 6}, {6}});
  // With an empty size list the writer falls back to the constant-size form and takes the count
  // from sample_count.
  fixed.tables.sizes.clear();
  fixed.tables.fixed_size = 6;
  fixed.tables.sample_count = 3;
  // The last argument selects the long media header, so the timescale check below also covers its
  // 64-bit layout.
  r = read_video(movie_file(fixed.media, {track("vide", 600, fixed.tables, true)}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.video.frame_sizes, (std::vector<uint32_t>{6, 6, 6}));
  EXPECT_EQ(r.video.frame_offsets, fixed.offsets);
  EXPECT_EQ(r.video.timescale, 600u);
}

// The order of the tracks decides. A damaged video track in front fails the read although a good
// one follows, while a damaged one behind the good one does no harm. The sound track placed first
// must be passed over both times.
TEST(VideoTrack, OnlyTheFirstVideoTrackCounts) {
  VideoMovie good = video_movie({{4, 4}});
  VideoMovie bad = good;
  bad.tables.drop = {"stsz"};
  auto sound = sound_track_of(sound_sample_entry("sowt", 0, 2, 16, 48000));
  auto r = read_video(movie_file(good.media, {sound, track("vide", 600, bad.tables), track("vide", 600, good.tables)}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "video track lacks a sample table");
  r = read_video(movie_file(good.media, {sound, track("vide", 600, good.tables), track("vide", 600, bad.tables)}));
  EXPECT_TRUE(r.ok) << r.error;
}

TEST(VideoTrack, DamagedTracksSayWhatIsWrong) {
  using Edit = std::function<void(VideoMovie&)>;
  // The edits run later, inside the case loop, so they capture the type and payload by value.
  auto replace = [](const char* type, std::vector<uint8_t> payload) {
    return Edit([=](VideoMovie& m) { m.tables.replace.push_back({type, payload}); });
  };
  auto drop = [](const char* type) { return Edit([=](VideoMovie& m) { m.tables.drop.push_back(type); }); };
  // Ends after 8 bytes, just before the handler type, so the track cannot be known as video.
  std::vector<uint8_t> short_hdlr = Bytes().be32(0).text("mhlr").b;
  // 28 bytes satisfy the 24-byte short layout but not the 36 bytes of version 1. The message
  // therefore differs from the one for a header of 20 bytes, which is too short for either.
  std::vector<uint8_t> long_mdhd_cut = Bytes().u8(1).zeros(27).b;
  // In the replaced tables the first 32-bit value is version and flags and the next is usually the
  // entry count, which is then set higher than the entries that follow. In stsz the constant size
  // stands before the count.
  struct Case {
    const char* name;
    Edit edit;
    const char* error;
  } cases[] = {
      {"no handler", drop("hdlr"), "no video track"},
      {"short handler", replace("hdlr", short_hdlr), "no video track"},
      {"no media header", drop("mdhd"), "video track without a media header"},
      {"short media header", replace("mdhd", std::vector<uint8_t>(20, 0)), "video track without a media header"},
      {"cut version-1 media header", replace("mdhd", long_mdhd_cut), "damaged media header"},
      {"no minf", drop("minf"), "video track without a sample table"},
      {"no stbl", drop("stbl"), "video track without a sample table"},
      {"no stsd", drop("stsd"), "video track lacks a sample table"},
      {"no stts", drop("stts"), "video track lacks a sample table"},
      {"no stsc", drop("stsc"), "video track lacks a sample table"},
      {"no chunk offsets", drop("stco"), "video track lacks its chunk offsets"},
      {"short sample description", replace("stsd", std::vector<uint8_t>(43, 0)), "damaged sample description"},
      {"stts count too large", replace("stts", Bytes().be32(0).be32(2).be32(2).be32(1).b), "damaged sample table"},
      {"stts too short", replace("stts", Bytes().be32(0).b), "damaged sample table"},
      {"stsc count too large", replace("stsc", Bytes().be32(0).be32(2).be32(1).be32(2).be32(1).b),
       "damaged sample table"},
      {"stco count too large", replace("stco", Bytes().be32(0).be32(2).be32(0).b), "damaged sample table"},
      {"stsz too short", replace("stsz", Bytes().be32(0).be32(0).b), "damaged sample table"},
      {"stsz table shorter than its count", replace("stsz", Bytes().be32(0).be32(0).be32(3).be32(4).be32(4).b),
       "damaged sample size table"},
      {"first chunk 0", replace("stsc", Bytes().be32(0).be32(1).be32(0).be32(2).be32(1).b),
       "damaged sample-to-chunk table"},
      {"stsc places too few frames", replace("stsc", Bytes().be32(0).be32(1).be32(1).be32(1).be32(1).b),
       "movie header does not account for every frame"},
      {"no frames", replace("stsz", Bytes().be32(0).be32(0).be32(0).b), "video track without frames"},
      {"child atom runs past its parent", replace("trak", Bytes().be32(100).text("mdia").b), "damaged movie header"},
      {"damage inside the sample table", replace("stbl", Bytes().be32(100).text("stsd").b),
       "video track lacks a sample table"},
      {"constant frame size beyond the file", replace("stsz", Bytes().be32(0).be32(0x10000000).be32(3).b),
       "damaged sample size table: more frame bytes than the file holds"},
      {"frame larger than the file", replace("stsz", Bytes().be32(0).be32(0).be32(3).be32(4).be32(0xFFFFFF00).be32(4).b),
       "damaged sample size table: a frame is larger than the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting movie is valid, with three 4-byte frames in two chunks, so the error comes from
    // the edit alone. It is rebuilt for each case to keep edits apart.
    VideoMovie m = video_movie({{4, 4}, {4}});
    c.edit(m);
    auto r = read_video(movie_file(m.media, {track("vide", 600, m.tables)}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

// A chunk table that claims billions of frames in a tiny file ends quickly with a message instead of
// allocating gigabytes or walking for minutes.
TEST(VideoTrack, HugeClaimsEndQuickly) {
  VideoMovie m = video_movie({{4}});
  m.tables.sizes.clear();
  m.tables.fixed_size = 1;
  // The largest count that 32 bits hold, at one byte per frame, against 4 bytes of media. The
  // claim can be refused from the counts alone, before any table is filled.
  m.tables.sample_count = 0xFFFFFFFF;
  m.tables.stsc = {{1, 0xFFFFFFFF, 1}};
  auto r = read_video(movie_file(m.media, {track("vide", 600, m.tables)}));
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, "damaged sample size table: more frame bytes than the file holds");

  // Many runs of zero frames per chunk over a long chunk table.
  VideoMovie z = video_movie({{4}});
  // Walking all 100000 chunks for each of the 20000 runs would take two billion steps. No run
  // places a frame, while stsz still counts one, hence the message about frames that are not
  // accounted for.
  z.tables.chunk_offsets.assign(100000, movie_media_offset());
  z.tables.stsc.clear();
  for (int i = 0; i < 20000; ++i) z.tables.stsc.push_back({1, 0, 1});
  r = read_video(movie_file(z.media, {track("vide", 600, z.tables)}));
  EXPECT_EQ(r.error, "movie header does not account for every frame");
}

// A HAP frame is never smaller than its 4-byte section header. A table that claims more frames than
// the file holds at that size beside its movie header is damaged, whatever its frame sizes say: a
// sparse file of 200 MB that claimed 200 million one-byte frames asked for 4 GB of frame tables.
TEST(VideoTrack, FramesFitTheFileAtAFrameHeaderEach) {
  // The media is 40000 bytes, room for 10000 frames of 4 bytes. 13000 frames of 3 bytes add up to
  // only 39000 bytes, yet are refused since they need 52000 at 4 bytes each. In the 20000-entry
  // case the size table itself takes 80000 bytes of the file, so the movie header must not count
  // as room for frames.
  struct Case {
    const char* what;
    uint32_t fixed_size;  // 0: a table of sizes, each this one
    uint32_t size;
    uint32_t count;
    bool ok;
  } cases[] = {
      {"a one-byte frame for every byte", 1, 1, 40000, false},
      {"three-byte frames", 3, 3, 13000, false},
      {"four-byte frames filling the file", 4, 4, 10000, true},
      {"a table of one-byte sizes", 0, 1, 20000, false},
      {"a table of four-byte sizes filling the file", 0, 4, 10000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoMovie m = video_movie({{4}});
    m.media.assign(40000, 0);
    m.tables.fixed_size = c.fixed_size;
    m.tables.sample_count = c.count;
    // A constant size needs an empty list here, or the writer would emit the table form. In the
    // table form the list's length is the count and sample_count is ignored.
    m.tables.sizes.assign(c.fixed_size == 0 ? c.count : 0, c.size);
    // One chunk holds all frames, so placing them cannot fail and only the size check decides.
    m.tables.stsc = {{1, c.count, 1}};
    m.tables.stts = {{c.count, 100}};
    auto r = read_video(movie_file(m.media, {track("vide", 600, m.tables)}));
    EXPECT_EQ(r.ok, c.ok) << r.error;
    if (c.ok) {
      EXPECT_EQ(r.video.frame_sizes.size(), c.count);
    } else {
      EXPECT_EQ(r.error, "damaged sample size table: more frame bytes than the file holds");
    }
  }
}

// A held picture stores one frame and points every sample at it: 500 samples of 2,000 bytes in a file
// of about 4 KB. Samples that share their bytes are located, not added up; the frame count is still
// bounded by a frame header each.
TEST(VideoTrack, SamplesThatShareTheirBytesAreLocated) {
  // 500 samples need 500 x 4 = 2000 bytes at the minimum, which the single 2000-byte frame just
  // allows; 700 would need 2800. The sum of the sizes would be 1,000,000 bytes and must not be
  // held against the file.
  struct Case {
    const char* what;
    bool size_table;
    uint32_t count;
    bool ok;
    const char* error;
  } cases[] = {
      {"constant size, every chunk on one frame", false, 500, true, ""},
      {"a table of sizes, every chunk on one frame", true, 500, true, ""},
      {"more samples than a frame header each", false, 700, false,
       "damaged sample size table: more frame bytes than the file holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoMovie m = video_movie({{2000}});
    m.tables.fixed_size = c.size_table ? 0 : 2000;
    m.tables.sample_count = c.count;
    m.tables.sizes.assign(c.size_table ? c.count : 0, 2000);
    // One chunk entry per sample, all pointing at the same frame, with one sample in each chunk.
    m.tables.chunk_offsets.assign(c.count, m.offsets[0]);
    m.tables.stsc = {{1, 1, 1}};
    m.tables.stts = {{c.count, 100}};
    const std::vector<uint8_t> file = movie_file(m.media, {track("vide", 2500, m.tables)});
    // Guards the premise of the test: the file has to stay tiny for the claimed total to exceed
    // it. With 700 chunk entries it is 5123 bytes, just under the limit; the table of 500 sizes
    // adds another 2000.
    ASSERT_LT(file.size(), (c.size_table ? 7000u : 5200u));
    auto r = read_video(file);
    EXPECT_EQ(r.ok, c.ok) << r.error;
    if (!c.ok) {
      EXPECT_EQ(r.error, c.error);
      // A refused movie has no frame table to compare.
      continue;
    }
    ASSERT_EQ(r.video.frame_sizes.size(), c.count);
    EXPECT_EQ(r.video.frame_offsets, std::vector<uint64_t>(c.count, m.offsets[0]));
    EXPECT_EQ(r.video.frame_sizes, std::vector<uint32_t>(c.count, 2000));
    // 2500 ticks per second over 100 ticks per frame.
    EXPECT_EQ(r.video.fps_num, 25u);
  }
}

TEST(VideoTrack, FileErrors) {
  VideoTrackInfo info;
  std::string error;
  // The name is not among the generated media, so opening fails before any parsing starts.
  EXPECT_FALSE(read_video_track(wide_path(media_file("no such movie.mov")), info, error));
  EXPECT_EQ(error, "cannot open the file");
  SoundTrackInfo sound;
  EXPECT_FALSE(read_sound_track(wide_path(media_file("no such movie.mov")), sound, error));
  EXPECT_EQ(error, "cannot open the file");
}

// One sound description and what must be reported for it. Codec, bits, channels and rate are
// checked in every case, the three flags only when the form is playable.
struct SoundCase {
  const char* name;
  std::vector<uint8_t> entry;
  bool playable;
  const char* codec;
  uint32_t bits, channels, rate;
  bool is_float, big_endian, is_signed;
};

TEST(SoundTrack, PcmFormsOfTheSoundDescription) {
  // The last byte of enda selects the byte order: 1 means little-endian, 0 leaves the samples
  // big-endian.
  const auto enda_le = atom("enda", {0, 1});
  const auto enda_be = atom("enda", {0, 0});
  // After 4 bytes of version and flags come the byte order, where 1 is little-endian, and the
  // sample size. That size overrides the one in the entry, as the 24-bit case with a 16-bit entry
  // shows.
  const auto pcmc_le24 = atom("pcmC", Bytes().be32(0).u8(1).u8(24).b);
  const auto pcmc_be16 = atom("pcmC", Bytes().be32(0).u8(0).u8(16).b);
  // Refused forms report the bare name without a bit depth.
  const char* refused = "PCM";
  // The code decides before the entry's own size field: in24 is 24-bit and "raw " 8-bit although
  // both entries say 16. For lpcm the flags 1, 2 and 4 stand for float, big-endian and signed, but
  // the signed flag matters only at 8 bits, as the 24-bit case without it still expects signed.
  // The refused cases pin the limits: 65 channels, rates of 999 and 768001, and 64-bit integers,
  // while 768000 passes.
  const SoundCase cases[] = {
      {"sowt", sound_sample_entry("sowt", 0, 2, 16, 48000), true, "PCM 16-bit", 16, 2, 48000, false, false, true},
      {"twos", sound_sample_entry("twos", 0, 1, 16, 44100), true, "PCM 16-bit", 16, 1, 44100, false, true, true},
      {"8-bit twos is not big-endian", sound_sample_entry("twos", 0, 1, 8, 8000), true, "PCM 8-bit", 8, 1, 8000, false,
       false, true},
      {"raw is unsigned 8-bit", sound_sample_entry("raw ", 0, 1, 16, 8000), true, "PCM 8-bit", 8, 1, 8000, false, false,
       false},
      {"NONE", sound_sample_entry("NONE", 0, 2, 16, 48000), true, "PCM 16-bit", 16, 2, 48000, false, true, true},
      {"in24 big-endian", sound_sample_entry("in24", 1, 2, 16, 48000), true, "PCM 24-bit", 24, 2, 48000, false, true,
       true},
      {"in24 enda inside wave", sound_sample_entry("in24", 1, 2, 16, 48000, 0, atom("wave", concat({atom("frma", {}), enda_le}))),
       true, "PCM 24-bit", 24, 2, 48000, false, false, true},
      {"in32 enda", sound_sample_entry("in32", 0, 2, 16, 48000, 0, enda_le), true, "PCM 32-bit", 32, 2, 48000, false,
       false, true},
      {"fl32 enda of zeros stays big", sound_sample_entry("fl32", 0, 2, 32, 48000, 0, enda_be), true,
       "PCM 32-bit float", 32, 2, 48000, true, true, true},
      {"fl64", sound_sample_entry("fl64", 1, 2, 64, 44100, 0, {}), true, "PCM 64-bit float", 64, 2, 44100, true, true,
       true},
      {"lpcm float little-endian", sound_sample_entry("lpcm", 2, 2, 32, 48000, 1), true, "PCM 32-bit float", 32, 2,
       48000, true, false, true},
      {"lpcm integer big-endian", sound_sample_entry("lpcm", 2, 6, 24, 48000, 2), true, "PCM 24-bit", 24, 6, 48000,
       false, true, true},
      {"lpcm unsigned 8-bit", sound_sample_entry("lpcm", 2, 1, 8, 11025, 0), true, "PCM 8-bit", 8, 1, 11025, false,
       false, false},
      {"lpcm signed 8-bit", sound_sample_entry("lpcm", 2, 1, 8, 11025, 4), true, "PCM 8-bit", 8, 1, 11025, false, false,
       true},
      {"lpcm fractional rate rounds", sound_sample_entry("lpcm", 2, 1, 16, 44099.5, 4), true, "PCM 16-bit", 16, 1,
       44100, false, false, true},
      {"ipcm without pcmC", sound_sample_entry("ipcm", 0, 2, 16, 48000), true, "PCM 16-bit", 16, 2, 48000, false, false,
       true},
      {"ipcm with pcmC", sound_sample_entry("ipcm", 0, 2, 16, 48000, 0, pcmc_le24), true, "PCM 24-bit", 24, 2, 48000,
       false, false, true},
      {"fpcm with big-endian pcmC", sound_sample_entry("fpcm", 0, 2, 32, 48000, 0, atom("pcmC", Bytes().be32(0).u8(0).u8(64).b)),
       true, "PCM 64-bit float", 64, 2, 48000, true, true, true},
      {"ipcm big-endian 16", sound_sample_entry("ipcm", 0, 1, 24, 48000, 0, pcmc_be16), true, "PCM 16-bit", 16, 1,
       48000, false, true, true},
      {"64-bit integers", sound_sample_entry("lpcm", 2, 2, 64, 48000, 0), false, refused, 64, 2, 48000, false, false,
       true},
      {"65 channels", sound_sample_entry("sowt", 0, 65, 16, 48000), false, refused, 16, 65, 48000, false, false, true},
      {"rate 999", sound_sample_entry("sowt", 0, 2, 16, 999), false, refused, 16, 2, 999, false, false, true},
      {"rate 768001", sound_sample_entry("lpcm", 2, 2, 16, 768001, 0), false, refused, 16, 2, 768001, false, false,
       true},
      {"rate 768000", sound_sample_entry("lpcm", 2, 2, 16, 768000, 0), true, "PCM 16-bit", 16, 2, 768000, false, false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 2000 zero bytes hold both chunks, which start at 0 and 1000.
    auto r = read_sound(movie_file(std::vector<uint8_t>(2000, 0), {sound_track_of(c.entry)}));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.sound.playable, c.playable);
    EXPECT_EQ(r.sound.codec, c.codec);
    EXPECT_EQ(r.sound.bits, c.bits);
    EXPECT_EQ(r.sound.channels, c.channels);
    EXPECT_EQ(r.sound.rate, c.rate);
    if (c.playable) {
      EXPECT_EQ(r.sound.is_float, c.is_float);
      EXPECT_EQ(r.sound.big_endian, c.big_endian);
      EXPECT_EQ(r.sound.is_signed, c.is_signed);
      // Whole bytes for all channels together: 24 bits x 6 channels / 8 = 18.
      EXPECT_EQ(r.sound.bytes_per_frame, c.bits * c.channels / 8);
      EXPECT_TRUE(r.sound.problem.empty());
    } else {
      // A form that is not played is no read error: the call succeeds, explains itself in the
      // problem text and leaves the chunk list empty.
      EXPECT_EQ(r.sound.problem, "Audio track is PCM in a form Nuvra Player does not play");
      EXPECT_TRUE(r.sound.chunks.empty());
    }
  }
}

TEST(SoundTrack, TracksThatAreNotPlayed) {
  const auto aac = sound_track_of(sound_sample_entry("mp4a", 0, 2, 16, 48000));
  const auto flac = sound_track_of(sound_sample_entry("fLaC", 0, 2, 16, 48000));
  const auto odd = sound_track_of(sound_sample_entry("abcd", 0, 2, 16, 48000));
  const auto sowt = sound_track_of(sound_sample_entry("sowt", 0, 2, 16, 48000));
  const std::vector<uint8_t> media(4000, 0);

  // A playable track wins even when one that is not played comes before it.
  auto r = read_sound(movie_file(media, {aac, sowt}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(r.sound.playable);
  EXPECT_EQ(r.sound.fourcc, "sowt");

  // With nothing playable, the first track is the one described, so the text speaks of AAC and not
  // of FLAC.
  r = read_sound(movie_file(media, {aac, flac}));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_FALSE(r.sound.playable);
  EXPECT_EQ(r.sound.fourcc, "mp4a");
  EXPECT_EQ(r.sound.codec, "AAC");
  EXPECT_EQ(r.sound.problem, "Audio track is AAC -- not played (PCM only)");
  EXPECT_EQ(r.sound.rate, 48000u);
  // The rate is still reported for such a track, but the frame size stays 0.
  EXPECT_EQ(r.sound.bytes_per_frame, 0u);

  // A code without a known name is shown as it stands.
  r = read_sound(movie_file(media, {odd}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.sound.codec, "abcd");
  EXPECT_EQ(r.sound.problem, "Audio track is abcd -- not played (PCM only)");
}

TEST(SoundTrack, ChunkTable) {
  // QuickTime's one-byte "sample" per frame: chunk bytes = samples per chunk x frame bytes.
  TrackTables t;
  t.sample_entry = sound_sample_entry("sowt", 0, 2, 16, 48000);
  // Chunks 1 and 2 hold 100 samples and chunk 3 holds 50. A 16-bit stereo frame is 4 bytes, so the
  // chunks take 400, 400 and 200 bytes and fill the 1000 bytes of media exactly.
  t.stsc = {{1, 100, 1}, {3, 50, 1}};
  t.fixed_size = 1;
  t.sample_count = 250;
  t.chunk_offsets = {movie_media_offset(), movie_media_offset() + 400, movie_media_offset() + 800};
  t.co64 = true;
  auto r = read_sound(movie_file(std::vector<uint8_t>(1000, 0), {track("soun", 48000, t)}));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.sound.chunks.size(), 3u);
  EXPECT_EQ(r.sound.chunks[0].bytes, 400u);
  EXPECT_EQ(r.sound.chunks[1].bytes, 400u);
  EXPECT_EQ(r.sound.chunks[1].offset, movie_media_offset() + 400);
  EXPECT_EQ(r.sound.chunks[2].bytes, 200u);
  EXPECT_EQ(r.sound.frames, 250u);

  // Sample sizes from a table (one sample is a packet of several frames).
  TrackTables s = t;
  s.co64 = false;
  // With a size table the sizes count as bytes and are added up per chunk, instead of being
  // multiplied by the frame size as above.
  s.fixed_size = 0;
  // Two samples in each of three chunks would make six, but only five sizes exist, so the last
  // chunk gets one.
  s.stsc = {{1, 2, 1}};
  s.sizes = {40, 60, 100, 100, 8};
  r = read_sound(movie_file(std::vector<uint8_t>(1000, 0), {track("soun", 48000, s)}));
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.sound.chunks.size(), 3u);
  EXPECT_EQ(r.sound.chunks[0].bytes, 100u);
  EXPECT_EQ(r.sound.chunks[1].bytes, 200u);
  EXPECT_EQ(r.sound.chunks[2].bytes, 8u);  // never past the sample count
  // 40 + 60 + 100 + 100 + 8 = 308 bytes, and 308 / 4 = 77 frames.
  EXPECT_EQ(r.sound.frames, 77u);

  // Sound that the file does not hold is cut at the end of the file.
  TrackTables cut = t;
  // The second chunk starts 100 bytes before the end of the media and the third lies past the end
  // of the file.
  cut.chunk_offsets = {movie_media_offset(), movie_media_offset() + 900, movie_media_offset() + 5000};
  auto file = movie_file(std::vector<uint8_t>(1000, 0), {track("soun", 48000, cut)});
  r = read_sound(file);
  ASSERT_TRUE(r.ok) << r.error;
  // The limit is the end of the file, not of the media. The 273-byte movie header after it counts
  // as well, which leaves 1301 - 928 = 373 of the 400 bytes asked for.
  EXPECT_EQ(r.sound.chunks[1].bytes, file.size() - (movie_media_offset() + 900));
  // A chunk wholly outside stays in the list with no bytes, so the chunk numbers do not shift.
  EXPECT_EQ(r.sound.chunks[2].bytes, 0u);
}

TEST(SoundTrack, DamagedTracksSayWhatIsWrong) {
  using Edit = std::function<void(TrackTables&)>;
  auto replace = [](const char* type, std::vector<uint8_t> payload) {
    return Edit([=](TrackTables& t) { t.replace.push_back({type, payload}); });
  };
  auto drop = [](const char* type) { return Edit([=](TrackTables& t) { t.drop.push_back(type); }); };
  // Swaps the sound description only; the tables around it stay valid.
  auto entry = [](std::vector<uint8_t> e) { return Edit([=](TrackTables& t) { t.sample_entry = e; }); };
  auto v2_cut = sound_sample_entry("lpcm", 2, 2, 16, 48000, 0);
  // Two bytes short of the 72 that a version-2 entry needs. The low byte of its size is set to
  // match, so the entry agrees with itself and is merely too short.
  v2_cut.resize(70);
  v2_cut[3] = 70;
  struct Case {
    const char* name;
    Edit edit;
    const char* error;
  } cases[] = {
      {"no stbl", drop("stbl"), "sound track lacks a sample table"},
      {"no stsz", drop("stsz"), "sound track lacks a sample table"},
      {"no chunk offsets", drop("stco"), "sound track lacks its chunk offsets"},
      {"short description", replace("stsd", std::vector<uint8_t>(40, 0)), "damaged sound description"},
      {"cut version-2 description", entry(v2_cut), "damaged sound description"},
      {"lpcm in version 1", entry(sound_sample_entry("lpcm", 1, 2, 16, 48000)),
       "lpcm audio without a version-2 sound description"},
      {"no channels", entry(sound_sample_entry("sowt", 0, 0, 16, 48000)),
       "PCM audio track without sample size or channel count"},
      {"stsc count too large", replace("stsc", Bytes().be32(0).be32(5).b), "damaged sound sample table"},
      {"stsz too short", replace("stsz", Bytes().be32(0).be32(0).b), "damaged sound sample table"},
      {"size table short", replace("stsz", Bytes().be32(0).be32(0).be32(9).be32(4).b), "damaged sound sample sizes"},
      {"first chunk 0", replace("stsc", Bytes().be32(0).be32(1).be32(0).be32(2).be32(1).b),
       "damaged sound sample-to-chunk table"},
  };
  const auto aac = sound_track_of(sound_sample_entry("mp4a", 0, 2, 16, 48000));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The starting track is valid: two chunks of 10 frames at 4 bytes each take 80 of the 100
    // bytes of media. Each case breaks one thing in it.
    TrackTables t;
    t.sample_entry = sound_sample_entry("sowt", 0, 2, 16, 48000);
    t.stsc = {{1, 10, 1}};
    t.fixed_size = 1;
    t.sample_count = 20;
    t.chunk_offsets = {movie_media_offset(), movie_media_offset() + 40};
    c.edit(t);
    // The failure stands even after a track that is not played.
    auto r = read_sound(movie_file(std::vector<uint8_t>(100, 0), {aac, track("soun", 48000, t)}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, c.error);
  }
}

// ffmpeg's own movies: facts, and the frames at the table's offsets are exactly the packets ffmpeg's
// demuxer delivers.
TEST(VideoTrack, FfmpegMoviesMatchFfmpegPackets) {
  // The movies cover one and many chunks per frame, packed and stored, with whole and fractional
  // frame rates. Each is expected to hold ten frames.
  struct Case {
    const char* name;
    const char* fourcc;
    uint32_t width, height, fps_num, fps_den;
  } cases[] = {
      {"hap_c1_snappy", "Hap1", 128, 96, 25, 1},          {"hap_c4_none", "Hap1", 128, 96, 30000, 1001},
      {"hap_c64_snappy", "Hap1", 256, 256, 25, 1},        {"hapa_c1_none", "Hap5", 128, 96, 25, 1},
      {"hapa_c8_snappy", "Hap5", 128, 96, 25, 1},         {"hapq_c1_snappy", "HapY", 132, 100, 25, 1},
      {"hapq_c16_none", "HapY", 132, 100, 25, 1},         {"hapq_c64_snappy", "HapY", 256, 256, 50, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = media_file(std::string(c.name) + ".mov");
    VideoTrackInfo info;
    std::string error;
    ASSERT_TRUE(read_video_track(wide_path(path), info, error)) << error;
    EXPECT_EQ(info.fourcc, c.fourcc);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.fps_num, c.fps_num);
    EXPECT_EQ(info.fps_den, c.fps_den);
    ASSERT_EQ(info.frame_sizes.size(), 10u);
    // Ten frames last 10 x den / num seconds, so 30000/1001 gives about 0.3337.
    EXPECT_NEAR(info.duration, 10.0 * c.fps_den / c.fps_num, 1e-9);
    const std::vector<uint8_t> file = load_bytes(path);
    // Holds the packets joined end to end without separators, so the frames are joined in the same
    // way before comparing.
    const std::vector<uint8_t> packets = load_bytes(media_file(std::string(c.name) + ".packets"));
    std::vector<uint8_t> frames;
    for (size_t i = 0; i < info.frame_sizes.size(); ++i) {
      // Must stop the test on failure, because the copy below would otherwise read past the end of
      // the loaded file.
      ASSERT_LE(info.frame_offsets[i] + info.frame_sizes[i], file.size());
      frames.insert(frames.end(), file.begin() + std::ptrdiff_t(info.frame_offsets[i]),
                    file.begin() + std::ptrdiff_t(info.frame_offsets[i] + info.frame_sizes[i]));
      if (i > 0) {
        // Start times must rise strictly; two equal ones would give a frame no time on screen.
        EXPECT_GT(info.frame_times[i], info.frame_times[i - 1]);
      }
    }
    // Compared as a plain condition so that a mismatch prints this message and not the contents of
    // two large vectors.
    EXPECT_TRUE(frames == packets) << "frame bytes differ from ffmpeg's packets";
  }
}

TEST(SoundTrack, FfmpegMoviesHaveTheirChunkTables) {
  // One movie for each of three sample layouts, each with a video track beside the sound.
  for (const char* name : {"snd_sowt", "snd_in24", "snd_fl32be"}) {
    SCOPED_TRACE(name);
    SoundTrackInfo info;
    std::string error;
    ASSERT_TRUE(read_sound_track(wide_path(media_file(std::string(name) + ".mov")), info, error)) << error;
    EXPECT_TRUE(info.playable);
    EXPECT_GT(info.chunks.size(), 1u);  // interleaved with the video
    uint64_t bytes = 0;
    for (size_t i = 0; i < info.chunks.size(); ++i) {
      bytes += info.chunks[i].bytes;
      if (i > 0) {
        // Chunks are expected in file order, so rising offsets show that none is repeated or
        // misplaced.
        EXPECT_GT(info.chunks[i].offset, info.chunks[i - 1].offset);
      }
    }
    EXPECT_EQ(info.frames, 24000u);  // 0.5 s at 48 kHz
    // The chunk sizes must add up to whole frames with nothing missing, which also shows that no
    // chunk was cut at the end of the file.
    EXPECT_EQ(bytes, info.frames * info.bytes_per_frame);
    // The video track of the same file is found past the sound.
    VideoTrackInfo video;
    EXPECT_TRUE(read_video_track(wide_path(media_file(std::string(name) + ".mov")), video, error)) << error;
  }
}
