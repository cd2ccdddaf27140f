#pragma once
// A "spout" output's sender: the output's every frame shared with other programs on the same GPU
// through a Spout sender of the engine's own (server/spout_sender.h) on the engine's Direct3D device.
//
// Threads: the main thread only (the sender uses the device and the immediate context).
#include <d3d11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "server/spout_sender.h"

// Runs `edit` on the machine's Spout sender list while holding the list's mutex, waiting for that
// mutex at most `wait_ms`.
SpoutListEdit edit_spout_sender_list(const std::function<void(uint8_t* list, size_t bytes)>& edit, uint32_t wait_ms);

class Direct3DSpoutBackend;

class SpoutOutput {
 public:
  SpoutOutput();
  ~SpoutOutput();
  SpoutOutput(const SpoutOutput&) = delete;
  SpoutOutput& operator=(const SpoutOutput&) = delete;

  // Opens the sender on the device under `name`; width and height come with each frame instead.
  bool open(ID3D11Device* device, const std::string& name, unsigned width, unsigned height, std::string& error);
  // Publishes the texture's picture at monotonic time `now` (seconds); nothing while no sender is open.
  void send(ID3D11Texture2D* texture, double now);
  // Takes the sender away from receivers and lets go of the device.
  void close();
  const std::string& name() const { return name_; }
  // Why receivers cannot find the sender (empty while they can), and each new cause once.
  const std::string& error() const;
  bool take_new_error(std::string& message);

 private:
  std::unique_ptr<Direct3DSpoutBackend> backend_;
  std::unique_ptr<SpoutSender> sender_;
  bool open_ = false;
  std::string name_;
};
