#pragma once
// One configured output of the engine: its presenter and everything drawn on it. Held by value in
// the engine's list; movable, not copyable.
#include <memory>
#include <string>
#include <vector>

#include "server/ndi_shm_win.h"
#include "server/spout_output_win.h"
#include "video/draw_math.h"
#include "video/gpu_win.h"
#include "video/labels_win.h"
#include "video/output_win.h"

struct SliceCentre {
  double x = 0.0;
  double y = 0.0;
};

struct OutputEntry {
  OutputEntry() : label(std::make_unique<LabelTexture>()) {}
  OutputEntry(OutputEntry&&) = default;
  OutputEntry& operator=(OutputEntry&&) = default;
  OutputEntry(const OutputEntry&) = delete;
  OutputEntry& operator=(const OutputEntry&) = delete;

  std::string id;
  std::string kind;
  std::string signature;
  int64_t opened = 0;
  std::unique_ptr<Output> output;  // null when opening failed
  std::string error;  // why it did not open, or why an open output cannot deliver its frames
  std::string name;
  Pattern pattern = Pattern::none;
  bool whole_show = false;
  bool freezes = true;
  std::unique_ptr<LabelTexture> label;
  std::vector<DrawItem> slices;
  std::vector<std::string> slice_ids;
  std::vector<std::wstring> slice_labels;
  std::vector<SliceCentre> slice_centres;
  std::vector<std::unique_ptr<LabelTexture>> slice_label_cache;
  std::unique_ptr<NdiShm> ndi;  // only for kind "ndi"; after `output`, so it goes first
  double ndi_next_send = 0.0;
  std::unique_ptr<SpoutOutput> spout;  // only for kind "spout"
  std::unique_ptr<RenderTarget> held;
};
