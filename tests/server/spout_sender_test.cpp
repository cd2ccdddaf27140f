// The engine's Spout sender over a stand-in device: what receivers find (the sender list, the
// texture description under the sender's name) through opening, sending, resizing, releasing, the
// device that cannot share, and a list that is full, held by another program or cannot be opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "server/spout_sender.h"

namespace {

uint32_t word(const std::vector<uint8_t>& v, size_t at) {
  uint32_t w;
  std::memcpy(&w, v.data() + at, 4);
  return w;
}

// A device and a machine's shared memories, as receivers would see them.
class StandIn : public SpoutBackend {
 public:
  bool shares = true;
  bool list_maps = true;
  bool list_held = false;  // another program holds the list's mutex and does not let go
  int list_edits = 0;
  uint32_t longest_wait_ms = 0;
  uint32_t next_handle = 0x100;
  uint32_t texture_handle = 0;  // 0: no shared texture
  uint32_t texture_w = 0, texture_h = 0, texture_format = 0;
  int textures_made = 0;
  std::vector<void*> copied;
  std::map<std::string, std::vector<uint8_t>> infos;
  std::vector<uint8_t> list = std::vector<uint8_t>(kSpoutListBytes, 0);

  bool device_can_share() override { return shares; }
  bool make_shared_texture(uint32_t w, uint32_t h, uint32_t format, uint32_t& handle) override {
    if (texture_handle != 0) ADD_FAILURE() << "a shared texture was made over another";
    handle = texture_handle = next_handle++;
    texture_w = w;
    texture_h = h;
    texture_format = format;
    ++textures_made;
    return true;
  }
  void release_shared_texture() override { texture_handle = 0; }
  void copy_to_shared(void* texture) override {
    EXPECT_NE(texture_handle, 0u) << "a copy without a shared texture";
    copied.push_back(texture);
  }
  bool publish_info(const std::string& name, const uint8_t* info, size_t bytes) override {
    infos[name].assign(info, info + bytes);
    return true;
  }
  void withdraw_info(const std::string& name) override { infos.erase(name); }
  SpoutListEdit edit_list(const std::function<void(uint8_t*, size_t)>& edit, uint32_t wait_ms) override {
    ++list_edits;
    // A held mutex costs the caller the whole wait it asks for.
    longest_wait_ms = std::max(longest_wait_ms, wait_ms);
    if (list_held) return SpoutListEdit::held;
    if (!list_maps) return SpoutListEdit::unmapped;
    edit(list.data(), list.size());
    return SpoutListEdit::done;
  }
  bool listed(const std::string& name) const { return spout_list_has(list.data(), list.size(), name); }
};

int picture = 0;  // stands for the output's texture

TEST(SpoutSender, SendsAnnouncesResizesAndReleases) {
  StandIn device;
  SpoutSender sender(device);
  // Nothing goes out before the device is open and the sender named.
  EXPECT_FALSE(sender.send_texture(&picture, 1920, 1080, 28, 0.0));
  ASSERT_TRUE(sender.open_device());
  EXPECT_FALSE(sender.send_texture(&picture, 1920, 1080, 28, 0.0));
  EXPECT_TRUE(device.copied.empty());
  sender.set_sender_name("Stage left");

  ASSERT_TRUE(sender.send_texture(&picture, 1920, 1080, 28, 0.0));
  EXPECT_TRUE(device.listed("Stage left"));
  ASSERT_EQ(device.infos.count("Stage left"), 1u);
  const std::vector<uint8_t>& info = device.infos["Stage left"];
  ASSERT_EQ(info.size(), kSpoutTextureInfoBytes);
  EXPECT_EQ(word(info, 0), device.texture_handle);
  EXPECT_EQ(word(info, 4), 1920u);
  EXPECT_EQ(word(info, 8), 1080u);
  EXPECT_EQ(word(info, 12), 28u);
  EXPECT_EQ(word(info, 16), 0u);
  EXPECT_EQ(device.copied, std::vector<void*>{&picture});

  // Frames of the same size only copy.
  ASSERT_TRUE(sender.send_texture(&picture, 1920, 1080, 28, 0.0));
  ASSERT_TRUE(sender.send_texture(&picture, 1920, 1080, 28, 0.0));
  EXPECT_EQ(device.textures_made, 1);
  EXPECT_EQ(device.copied.size(), 3u);

  // Another size makes the texture again and describes the new one; the name is listed once.
  ASSERT_TRUE(sender.send_texture(&picture, 1280, 720, 28, 0.0));
  EXPECT_EQ(device.textures_made, 2);
  EXPECT_EQ(word(device.infos["Stage left"], 0), device.texture_handle);
  EXPECT_EQ(word(device.infos["Stage left"], 4), 1280u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(device.list.data() + kSpoutNameBytes)), "");

  sender.release_sender();
  EXPECT_FALSE(device.listed("Stage left"));
  EXPECT_EQ(device.infos.count("Stage left"), 0u);
  EXPECT_EQ(device.texture_handle, 0u);
  sender.close_device();
  EXPECT_FALSE(sender.send_texture(&picture, 1280, 720, 28, 0.0));
}

TEST(SpoutSender, DestructionTakesTheSenderAwayAndOthersStay) {
  StandIn device;
  ASSERT_TRUE(spout_list_add(device.list.data(), device.list.size(), "Other program"));
  {
    SpoutSender sender(device);
    ASSERT_TRUE(sender.open_device());
    sender.set_sender_name("Engine");
    ASSERT_TRUE(sender.send_texture(&picture, 64, 64, 28, 0.0));
    EXPECT_TRUE(device.listed("Engine"));
  }
  EXPECT_FALSE(device.listed("Engine"));
  EXPECT_TRUE(device.listed("Other program"));
  EXPECT_TRUE(device.infos.empty());
}

TEST(SpoutSender, FailuresLeaveNothingBehind) {
  StandIn cannot_share;
  cannot_share.shares = false;
  SpoutSender a(cannot_share);
  EXPECT_FALSE(a.open_device());
  a.set_sender_name("x");
  EXPECT_FALSE(a.send_texture(&picture, 64, 64, 28, 0.0));
  EXPECT_EQ(cannot_share.textures_made, 0);

  // No list to be found in: no half-announced sender.
  StandIn no_list;
  no_list.list_maps = false;
  SpoutSender b(no_list);
  ASSERT_TRUE(b.open_device());
  b.set_sender_name("y");
  EXPECT_FALSE(b.send_texture(&picture, 64, 64, 28, 0.0));
  EXPECT_TRUE(no_list.infos.empty());
  EXPECT_EQ(no_list.texture_handle, 0u);
  EXPECT_FALSE(b.announced());

  // A full list refuses the name the same way.
  StandIn full;
  for (size_t i = 0; i < kSpoutMaxSenders; ++i)
    ASSERT_TRUE(spout_list_add(full.list.data(), full.list.size(), "s" + std::to_string(i)));
  SpoutSender c(full);
  ASSERT_TRUE(c.open_device());
  c.set_sender_name("one too many");
  EXPECT_FALSE(c.send_texture(&picture, 64, 64, 28, 0.0));
  EXPECT_TRUE(full.infos.empty());
  EXPECT_EQ(full.texture_handle, 0u);
}

TEST(SpoutSenderList, AddAndRemoveKeepTheListWithoutHoles) {
  std::vector<uint8_t> list(kSpoutNameBytes * 3, 0);
  struct Step {
    const char* name;
    bool add;
    bool ok;
    std::vector<std::string> after;
  };
  const std::string longest(kSpoutNameBytes - 1, 'n');
  const std::vector<Step> steps = {
      {"a", true, true, {"a", "", ""}},
      {"b", true, true, {"a", "b", ""}},
      {"a", true, true, {"a", "b", ""}},  // already listed: once
      {"", true, false, {"a", "b", ""}},
      {"c", true, true, {"a", "b", "c"}},
      {"d", true, false, {"a", "b", "c"}},  // full
      {"a", false, true, {"b", "c", ""}},
      {"x", false, true, {"b", "c", ""}},
      {longest.c_str(), true, true, {"b", "c", longest}},
      {"c", false, true, {"b", longest, ""}},
  };
  for (const Step& s : steps) {
    if (s.add) {
      EXPECT_EQ(spout_list_add(list.data(), list.size(), s.name), s.ok) << s.name;
    } else {
      spout_list_remove(list.data(), list.size(), s.name);
    }
    for (size_t i = 0; i < 3; ++i)
      EXPECT_EQ(std::string(reinterpret_cast<char*>(list.data() + i * kSpoutNameBytes)), s.after[i]) << s.name << " " << i;
  }
  EXPECT_FALSE(spout_list_add(list.data(), list.size(), std::string(kSpoutNameBytes, 'n'))) << "no room for its end";
}

// The longest the render thread may be kept waiting for the list: what a frame at 240 Hz can spare.
constexpr uint32_t kFrameCanSpareMs = 4;

void fill_list(StandIn& device) {
  for (size_t i = 0; i < kSpoutMaxSenders; ++i)
    ASSERT_TRUE(spout_list_add(device.list.data(), device.list.size(), "s" + std::to_string(i)));
}

TEST(SpoutSender, AnUnannouncedSenderIsTriedOnceASecondAndReportedOnce) {
  struct Case {
    const char* what;
    void (*fault)(StandIn&);
    void (*mend)(StandIn&);
    const char* error;
  };
  const std::vector<Case> cases = {
      {"held list", [](StandIn& d) { d.list_held = true; }, [](StandIn& d) { d.list_held = false; },
       "another program holds the Spout sender list"},
      {"list that cannot be opened", [](StandIn& d) { d.list_maps = false; }, [](StandIn& d) { d.list_maps = true; },
       "the Spout sender list cannot be opened"},
      {"full list", [](StandIn& d) { fill_list(d); },
       [](StandIn& d) { spout_list_remove(d.list.data(), d.list.size(), "s3"); }, "the Spout sender list is full"},
  };
  for (const Case& c : cases) {
    StandIn device;
    c.fault(device);
    SpoutSender sender(device);
    ASSERT_TRUE(sender.open_device());
    sender.set_sender_name("Stage left");
    std::vector<std::string> reports;
    std::vector<int> sent_frames;
    // Ten seconds at 60 frames a second on a clock the test drives; the fault goes at 5.5 s.
    for (int frame = 0; frame < 600; ++frame) {
      if (frame == 330) c.mend(device);
      if (sender.send_texture(&picture, 1920, 1080, 28, frame / 60.0)) sent_frames.push_back(frame);
      std::string message;
      if (sender.take_new_error(message)) reports.push_back(message);
      if (frame == 329) {
        EXPECT_EQ(sender.error(), c.error) << c.what;
      }
    }
    // Tried at 0, 1, ... 5 s, announced at 6 s: a shared texture and a list edit a second, not a frame.
    EXPECT_EQ(device.textures_made, 7) << c.what;
    EXPECT_EQ(device.list_edits, 7) << c.what;
    EXPECT_LE(device.longest_wait_ms, kFrameCanSpareMs) << c.what;
    ASSERT_FALSE(sent_frames.empty()) << c.what;
    EXPECT_EQ(sent_frames.front(), 360) << c.what;
    EXPECT_EQ(sent_frames.size(), 240u) << c.what;
    EXPECT_EQ(reports, std::vector<std::string>{c.error}) << c.what;
    EXPECT_EQ(sender.error(), "") << c.what;
    EXPECT_TRUE(device.listed("Stage left")) << c.what;
  }
}

TEST(SpoutSender, EachNewCauseIsReportedAndSuccessClearsIt) {
  StandIn device;
  SpoutSender sender(device);
  ASSERT_TRUE(sender.open_device());
  sender.set_sender_name("Stage left");
  double now = 0.0;
  std::vector<std::string> reports;
  const auto frames = [&](int count, uint32_t width) {
    for (int i = 0; i < count; ++i, now += 0.25) {
      sender.send_texture(&picture, width, 1080, 28, now);
      std::string message;
      if (sender.take_new_error(message)) reports.push_back(message);
    }
  };
  device.list_held = true;
  frames(8, 1920);
  device.list_held = false;
  device.list_maps = false;
  frames(8, 1920);
  device.list_maps = true;
  frames(8, 1920);
  EXPECT_TRUE(sender.announced());
  // A new size announces again; the list, held again, is the same cause as before but news after the success.
  device.list_held = true;
  frames(8, 1280);
  EXPECT_EQ(reports, (std::vector<std::string>{"another program holds the Spout sender list",
                                               "the Spout sender list cannot be opened",
                                               "another program holds the Spout sender list"}));
  EXPECT_FALSE(sender.announced());
  EXPECT_EQ(sender.error(), "another program holds the Spout sender list");
  EXPECT_LE(device.longest_wait_ms, kFrameCanSpareMs);

  // A name the list cannot hold makes no texture at all.
  StandIn other;
  SpoutSender long_name(other);
  ASSERT_TRUE(long_name.open_device());
  long_name.set_sender_name(std::string(kSpoutNameBytes, 'n'));
  EXPECT_FALSE(long_name.send_texture(&picture, 64, 64, 28, 0.0));
  EXPECT_EQ(long_name.error(), "the Spout sender list cannot hold that name");
  EXPECT_EQ(other.textures_made, 0);
}

}  // namespace
