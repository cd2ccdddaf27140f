/*
 * Plays the mixer's sound on a Windows output from its own thread and derives the engine clock
 * from the card. start() launches output_main, which finds and opens the endpoint, then fills the
 * free part of its buffer at each event; a failure leads to a pause and a new search until stop().
 * While the card runs, clock() extrapolates from its last reported position, otherwise it follows
 * the system clock plus an offset. Base and offset are set at each change of clock so that time
 * does not step back. lock_ guards what callers and the thread share.
 */
#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <mmreg.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/audio_device_win.h"
#include "audio/audio_device_names_win.h"
#include "audio/mixer.h"
#include "base/clock.h"
#include "base/com_ptr_win.h"
#include "base/wide_text_win.h"

namespace {

constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070490);  // no such element (no endpoint)
constexpr REFERENCE_TIME kBufferDuration = 200000;              // 20 ms in 100 ns units
// The wait between two searches for an output; pause() cuts it short when the device is stopped.
constexpr DWORD kRetryMs = 2000;

// KSDATAFORMAT_SUBTYPE_IEEE_FLOAT and _PCM, spelt out so that no GUID library has to be linked.
const GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

std::string quoted_output(const std::string& name) { return "The audio output \"" + name + "\""; }

// The widths float_to_pcm has a scale for; card_sample_format refuses integer formats of other
// widths.
bool integer_bits(unsigned bits) { return bits == 16 || bits == 24 || bits == 32; }

// The stream's interfaces, released in reverse order of making on every way out.
struct Stream {
  ComPtr<IMMDeviceEnumerator> enumerator;
  ComPtr<IMMDevice> device;
  ComPtr<IAudioClient> client;
  ComPtr<IAudioRenderClient> render;
  ComPtr<IAudioClock> clock;
  // The render and clock services go before the client they came from. A Stream lives for one pass
  // of output_main's loop, so all of them are gone before CoUninitialize.
  ~Stream() {
    clock.reset();
    render.reset();
    client.reset();
    device.reset();
    enumerator.reset();
  }
};

// Finds the endpoint: empty name = the default output. Empty result with the operator message.
ComPtr<IMMDevice> find_output(IMMDeviceEnumerator* enumerator, const std::string& wanted, std::string* message) {
  const std::string not_connected = quoted_output(wanted) + " is not connected: playing without sound";
  const std::string no_output = "No audio output: playing without sound";
  ComPtr<IMMDevice> found;
  if (wanted.empty()) {
    const HRESULT hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, found.put());
    if (FAILED(hr)) {
      *message = hr == kNotFound ? not_connected : no_output;
      found.reset();
    } else if (!found) {
      *message = no_output;
    }
    return found;
  }
  ComPtr<IMMDeviceCollection> all;
  // Only active endpoints are listed, so one that is unplugged or disabled is reported as not
  // connected.
  const HRESULT hr = enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, all.put());
  if (FAILED(hr) || !all) {
    *message = hr == kNotFound || SUCCEEDED(hr) ? not_connected : no_output;
    return found;
  }
  UINT count = 0;
  // A failed count is treated as an empty list and ends in the not-connected message.
  if (FAILED(all->GetCount(&count))) count = 0;
  const std::wstring want = utf8_to_wide(wanted);
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (FAILED(all->Item(i, device.put())) || !device) continue;
    const std::wstring name = utf8_to_wide(device_friendly_name(device.get()));
    if (name.empty()) continue;
    // Compares the whole name and ignores case: "SPEAKERS" finds "Speakers" but not "Speakers 2".
    // Of several endpoints with the same name the first listed is taken.
    if (CompareStringOrdinal(name.data(), static_cast<int>(name.size()), want.data(), static_cast<int>(want.size()),
                             TRUE) == CSTR_EQUAL) {
      return device;
    }
  }
  *message = not_connected;
  return found;
}

}  // namespace

// Accepts 32-bit float and 16, 24 or 32-bit integer samples, given directly or through the
// extensible header. out is written only when the result is true.
bool card_sample_format(const tWAVEFORMATEX& f, CardSampleFormat* out) {
  const unsigned bits = f.wBitsPerSample;
  if (f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT && bits == 32) {
    *out = {true, 32};
    return true;
  }
  if (f.wFormatTag == WAVE_FORMAT_PCM && integer_bits(bits)) {
    *out = {false, bits};
    return true;
  }
  // The extensible header adds 22 bytes to the plain one. SubFormat may be read only when they are
  // there, so this test must come before the cast.
  if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
    const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
    if (IsEqualGUID(x.SubFormat, kSubtypeFloat) && bits == 32) {
      *out = {true, 32};
      return true;
    }
    // bits is the container width. 24 valid bits in a 32-bit container are written as full 32-bit
    // samples, with the valid bits at the top.
    if (IsEqualGUID(x.SubFormat, kSubtypePcm) && integer_bits(bits)) {
      *out = {false, bits};
      return true;
    }
  }
  return false;
}

// Writes low byte first and needs count x bits / 8 bytes in out. At 16 bits, 0.5 becomes 16383.5,
// rounds to 16384 and is stored as 00 40. The scale is symmetric, so -1.0 gives -32767.
void float_to_pcm(const float* in, size_t count, unsigned bits, uint8_t* out) {
  // Double, because a float cannot hold 2147483647: it would round up to 2^31, and full scale
  // would overflow the int32_t.
  const double scale = bits == 16 ? 32767.0 : bits == 24 ? 8388607.0 : 2147483647.0;
  const size_t bytes = bits / 8;
  for (size_t i = 0; i < count; ++i) {
    const double x = std::clamp(static_cast<double>(in[i]), -1.0, 1.0);  // NaN stays NaN: next line
    const double scaled = std::round(x * scale);
    // Converting NaN to an integer is undefined in C++, so it becomes silence.
    const int32_t v = std::isnan(scaled) ? 0 : static_cast<int32_t>(scaled);
    const uint32_t u = static_cast<uint32_t>(v);
    for (size_t b = 0; b < bytes; ++b) out[i * bytes + b] = static_cast<uint8_t>(u >> (8 * b));
  }
}

AudioDevice::AudioDevice(Mixer* mixer) : mixer_(mixer) {
  // Manual reset: once set, the event stays set, so each later wait of the thread returns at once
  // until start() resets it.
  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

AudioDevice::~AudioDevice() {
  // The thread waits on stop_event_, so it must be joined before the handle is closed.
  stop();
  if (stop_event_) CloseHandle(stop_event_);
}

void AudioDevice::start(const std::string& name) {
  // Ends a previous thread first, because wanted_ is read by the thread without the lock.
  stop();
  wanted_ = name;
  stop_.store(false);
  ResetEvent(stop_event_);
  thread_ = std::thread([this] { output_main(); });
}

void AudioDevice::stop() {
  if (!thread_.joinable()) return;
  // The flag goes up before the event, so that a thread woken by the event finds it set.
  stop_.store(true);
  SetEvent(stop_event_);
  thread_.join();
}

// With base 100, position 2 and a report 5 ms old, this gives 102.005. The maximum with
// last_clock_ makes the clock stand still where a new position would set it back.
double AudioDevice::clock() {
  const double now = now_seconds();
  std::lock_guard<std::mutex> hold(lock_);
  double value = running.load() ? stream_base_ + position_ + (now - position_time_) : now + system_offset_;
  value = std::max(value, last_clock_);
  last_clock_ = value;
  return value;
}

double AudioDevice::stream_clock() {
  // Called before the lock is taken, since clock() takes the same non-recursive mutex.
  if (!running.load()) return clock();
  std::lock_guard<std::mutex> hold(lock_);
  // The end of the sound written so far, which runs ahead of clock() by what is still queued in
  // the card's buffer.
  return stream_base_ + written_;
}

std::string AudioDevice::device_label() {
  std::lock_guard<std::mutex> hold(lock_);
  return label_;
}

unsigned AudioDevice::rate() {
  std::lock_guard<std::mutex> hold(lock_);
  return rate_;
}

unsigned AudioDevice::channels() {
  std::lock_guard<std::mutex> hold(lock_);
  return channels_;
}

// Hands each message out once: the swap leaves message_ empty for the next call.
std::string AudioDevice::message() {
  std::string taken;
  std::lock_guard<std::mutex> hold(lock_);
  taken.swap(message_);
  return taken;
}

void AudioDevice::set_message(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  // The search repeats every two seconds, and this keeps the same failure from being reported each
  // time. A successful start clears last_message_, so that a later failure is reported again.
  if (text == last_message_) return;
  last_message_ = text;
  message_ = text;
}

void AudioDevice::hand_over_to_system_clock() {
  std::lock_guard<std::mutex> hold(lock_);
  // A stream that never reported a position has not taken the clock over, so there is nothing to
  // give back.
  if (!running.load()) return;
  // The card's position may lag the value last shown (the clock stands still meanwhile); going on
  // from the position would keep it standing after the card has stopped. The time is read under the
  // lock, so that no value shown is from later than it.
  const double now = now_seconds();
  // Example: base 100, position 2 reported at 50, now 50.1 and a last shown value of 102.15. The
  // card stands at 102.1, so the offset becomes 102.15 - 50.1 = 52.05 and the clock goes on from
  // 102.15.
  system_offset_ = std::max(stream_base_ + position_ + (now - position_time_), last_clock_) - now;
  running.store(false);
}

bool AudioDevice::pause(unsigned ms) {
  WaitForSingleObject(stop_event_, ms);
  return stop_.load();
}

void AudioDevice::output_main() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  DWORD task_index = 0;
  HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task_index);
  // Auto-reset, so each signal from the card wakes the loop once. One event serves all streams
  // opened in turn.
  HANDLE buffer_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  const std::string output_name = "card";
  std::vector<float> mix;      // grows to the largest block, never shrinks
  std::vector<uint8_t> bytes;  // the same for integer cards

  while (!stop_.load()) {
    // Made anew on each pass, so every continue below releases what had been opened.
    Stream s;
    std::string message;
    std::string label;
    WAVEFORMATEX* format = nullptr;
    // Every failure before playing: one message, a pause, then the search starts again.
    auto fail = [&](const std::string& text) {
      set_message(text);
      if (format) CoTaskMemFree(format);
      format = nullptr;
      pause(kRetryMs);
    };

    HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                  reinterpret_cast<void**>(s.enumerator.put()));
    if (FAILED(hr) || !s.enumerator) {
      fail(hr == kNotFound ? quoted_output(wanted_) + " is not connected: playing without sound"
                           : "No audio output: playing without sound");
      continue;
    }
    s.device = find_output(s.enumerator.get(), wanted_, &message);
    if (!s.device) {
      fail(message);
      continue;
    }
    label = device_friendly_name(s.device.get());
    const std::string cannot_open = quoted_output(label) + " cannot be opened: playing without sound";
    if (FAILED(s.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                  reinterpret_cast<void**>(s.client.put()))) ||
        !s.client || FAILED(s.client->GetMixFormat(&format)) || !format) {
      fail(cannot_open);
      continue;
    }
    // Shared mode with the mixer format Windows reports. The event flag requires SetEventHandle
    // before Start.
    if (FAILED(s.client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                    AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_NOPERSIST, kBufferDuration,
                                    0, format, nullptr)) ||
        FAILED(s.client->SetEventHandle(buffer_event)) ||
        FAILED(s.client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(s.render.put()))) ||
        FAILED(s.client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(s.clock.put())))) {
      fail(cannot_open);
      continue;
    }
    CardSampleFormat sample;
    if (!card_sample_format(*format, &sample)) {
      fail(quoted_output(label) + " uses a sample format Nuvra Player does not write");
      continue;
    }
    // Rate and channels are copied out because format is freed before the block loop. Both must be
    // nonzero, as must the clock frequency: rate and frequency are divisors later.
    const unsigned rate = format->nSamplesPerSec;
    const unsigned channels = format->nChannels;
    UINT32 buffer_frames = 0;
    UINT64 frequency = 0;
    if (rate == 0 || channels == 0 || FAILED(s.client->GetBufferSize(&buffer_frames)) ||
        FAILED(s.clock->GetFrequency(&frequency)) || frequency == 0 || FAILED(s.client->Start())) {
      fail(quoted_output(label) + " cannot be started: playing without sound");
      continue;
    }
    CoTaskMemFree(format);
    format = nullptr;
    {
      std::lock_guard<std::mutex> hold(lock_);
      label_ = label;
      rate_ = rate;
      channels_ = channels;
      last_message_.clear();
      written_ = 0.0;
    }

    // The block loop: silence until the card reports a position, then the mix of route "card".
    uint64_t written = 0;
    bool primed = false;
    bool failed = false;
    // The stop event is waited on too, so stop() need not wait for the next buffer event.
    const HANDLE waits[2] = {buffer_event, stop_event_};
    while (!stop_.load()) {
      const DWORD w = WaitForMultipleObjects(2, waits, FALSE, 2000);
      if (stop_.load()) break;
      // Two seconds without a buffer event count as a lost stream, which is closed and searched
      // for again.
      if (w == WAIT_TIMEOUT || w == WAIT_FAILED) {
        failed = true;
        break;
      }
      UINT32 padding = 0;
      if (FAILED(s.client->GetCurrentPadding(&padding))) {
        failed = true;
        break;
      }
      UINT64 device_position = 0, qpc_position = 0;
      const bool positioned =
          SUCCEEDED(s.clock->GetPosition(&device_position, &qpc_position)) && device_position != 0;
      if (positioned) {
        // Position over frequency gives seconds played, and the counter value comes in 100 ns
        // units. clock() subtracts q from now_seconds(), so both must count from the same origin.
        const double p = static_cast<double>(device_position) / static_cast<double>(frequency);
        const double q = static_cast<double>(qpc_position) / 1e7;
        std::lock_guard<std::mutex> hold(lock_);
        if (!primed) {
          // The card's clock takes over from the system clock at the value it would have shown.
          stream_base_ = q + system_offset_ - p;
          // With q 50, offset 52 and p 0.01 the base is 101.99, so base plus position gives 102,
          // just what the system clock showed. The position follows under the same hold of the
          // lock, so clock() cannot pair the new base with an old position.
          running.store(true);
        }
        position_ = p;
        position_time_ = q;
      }
      if (primed || positioned) {
        // An empty buffer counts as an underrun only after more than two buffers have been
        // written, so that starting up is not counted.
        if (padding == 0 && written > 2ull * buffer_frames) underruns.fetch_add(1);
        primed = true;
      }
      const UINT32 free_frames = padding < buffer_frames ? buffer_frames - padding : 0;
      if (free_frames == 0) continue;
      BYTE* data = nullptr;
      if (FAILED(s.render->GetBuffer(free_frames, &data)) || !data) {
        failed = true;
        break;
      }
      HRESULT released;
      if (!primed) {
        // The flag makes the card play silence without data being filled in. These frames are
        // added to written as well, which keeps the times of later blocks right.
        released = s.render->ReleaseBuffer(free_frames, AUDCLNT_BUFFERFLAGS_SILENT);
      } else {
        const size_t samples = static_cast<size_t>(channels) * free_frames;
        if (mix.size() < samples) mix.resize(samples);
        double t;
        {
          std::lock_guard<std::mutex> hold(lock_);
          // The engine time at which the block's first frame is due at the card: base 101.99 and
          // 1440 frames written at 48000 Hz give 102.02.
          t = stream_base_ + static_cast<double>(written) / rate;
        }
        if (mixer_) {
          mixer_->render(t, static_cast<int>(rate), channels, free_frames, mix.data(), output_name);
        } else {
          // Without a mixer the stream still plays silence, so the card keeps driving the clock.
          std::fill(mix.begin(), mix.begin() + static_cast<ptrdiff_t>(samples), 0.0f);
        }
        if (sample.is_float) {
          std::copy(mix.begin(), mix.begin() + static_cast<ptrdiff_t>(samples), reinterpret_cast<float*>(data));
        } else {
          float_to_pcm(mix.data(), samples, sample.bits, data);
        }
        released = s.render->ReleaseBuffer(free_frames, 0);
      }
      if (FAILED(released)) {
        failed = true;
        break;
      }
      // Counted only after a successful release, since frames that were not handed over must not
      // shift the time of the next block.
      written += free_frames;
      std::lock_guard<std::mutex> hold(lock_);
      written_ = static_cast<double>(written) / rate;
    }
    s.client->Stop();
    // Needed on a normal stop too: running would otherwise stay true, and clock() would go on
    // extrapolating from a stopped card.
    hand_over_to_system_clock();
    if (failed && !stop_.load()) {
      set_message(quoted_output(label) + " went away: playing without sound until it is back");
      pause(kRetryMs);
    }
  }

  if (buffer_event) CloseHandle(buffer_event);
  if (task) AvRevertMmThreadCharacteristics(task);
  // Balances only a CoInitializeEx that succeeded.
  if (SUCCEEDED(com)) CoUninitialize();
}
