// The live sound back-ends on Windows: another program's sound by process loopback ("app:"), an audio
// input ("in:") and the NPIA ring of an NDI receiver ("ndi:"). Each runs on its LiveSource's capture
// thread until the source stops, and retries on its own when its source is missing or goes away.
#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "audio/audio_device_names_win.h"
#include "audio/live_source.h"
#include "audio/npia_reader.h"
#include "base/clock.h"
#include "base/com_ptr_win.h"
#include "base/wide_text_win.h"

namespace {

// REFERENCE_TIME counts units of 100 ns.
constexpr REFERENCE_TIME kBufferDuration = 200000;  // 20 ms
constexpr DWORD kAppFlags = 0x88060000;  // loopback, event callback, default-quality SRC, auto-convert PCM
constexpr DWORD kInputFlags = 0x88040000;  // the same without loopback
// A capture that ends sooner than this failed at once (the stop tests run only after a second): it
// waits before the next try instead of spinning on a real-time thread.
constexpr double kQuickFailure = 1.0;
constexpr unsigned kQuickFailurePauseMs = 2000;

const char kAppUnavailable[] = "Windows cannot capture this program's sound here (it needs Windows 11)";

// Two channels at kLiveRate in either sample type, as LiveSource::write takes stereo frames. A
// float frame is 2 x 32 / 8 = 8 bytes, or 384000 bytes a second; a 16-bit frame is 4 bytes, or
// 192000.
WAVEFORMATEX capture_format(bool is_float) {
  WAVEFORMATEX f{};
  f.wFormatTag = is_float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = kLiveRate;
  f.wBitsPerSample = is_float ? 32 : 16;
  f.nBlockAlign = static_cast<WORD>(f.nChannels * f.wBitsPerSample / 8);
  f.nAvgBytesPerSec = f.nSamplesPerSec * f.nBlockAlign;
  f.cbSize = 0;
  return f;
}

// What audioclientactivationparams.h declares, for toolchains that lack it.
enum AudioClientActivationType : int32_t { kActivationDefault = 0, kActivationProcessLoopback = 1 };
enum ProcessLoopbackMode : int32_t { kIncludeTargetProcessTree = 0, kExcludeTargetProcessTree = 1 };
struct ProcessLoopbackParams {
  DWORD target_process_id;
  ProcessLoopbackMode mode;
};
struct AudioClientActivationParams {
  AudioClientActivationType type;
  ProcessLoopbackParams loopback;
};
// Windows reads this structure as raw bytes through a blob, so its layout must match the system's:
// three 4-byte fields without padding.
static_assert(sizeof(AudioClientActivationParams) == 12, "activation parameters are 12 bytes");

// IAgileObject: the completion may arrive on any thread.
const IID kIidAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Completion handler of ActivateAudioInterfaceAsync: only signals its event.
class ActivateDone final : public IActivateAudioInterfaceCompletionHandler {
 public:
  // The event is manual-reset, so a completion that arrives before the wait begins is still seen.
  // The count starts at 1 for the creator, who gives that reference back with Release.
  ActivateDone() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, __uuidof(IUnknown)) || IsEqualIID(riid, __uuidof(IActivateAudioInterfaceCompletionHandler)) ||
        IsEqualIID(riid, kIidAgileObject)) {
      AddRef();
      *out = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++count); }
  ULONG STDMETHODCALLTYPE Release() override {
    // The event lives as long as the object, so a completion that arrives after the waiting side
    // has given up still signals a valid handle.
    const long left = --count;
    if (left == 0) {
      if (event) CloseHandle(event);
      delete this;
    }
    return static_cast<ULONG>(left);
  }
  HRESULT STDMETHODCALLTYPE ActivateCompleted(IActivateAudioInterfaceAsyncOperation*) override {
    SetEvent(event);
    return S_OK;
  }

  HANDLE event;
  std::atomic<long> count{1};
};

using ActivateFn = HRESULT(WINAPI*)(LPCWSTR, REFIID, PROPVARIANT*, IActivateAudioInterfaceCompletionHandler*,
                                    IActivateAudioInterfaceAsyncOperation**);

// Looked up at run time: systems without it simply cannot capture programs.
ActivateFn activate_function() {
  // The static is initialised once, even when several capture threads arrive together. The library
  // is not unloaded, which keeps the returned pointer valid.
  static const ActivateFn fn = [] {
    HMODULE m = LoadLibraryW(L"mmdevapi.dll");
    return m ? reinterpret_cast<ActivateFn>(reinterpret_cast<void*>(GetProcAddress(m, "ActivateAudioInterfaceAsync")))
             : nullptr;
  }();
  return fn;
}

// Turns the asynchronous activation into a blocking call. The result is null when the function is
// absent, the activation fails, the 100 waits of 50 ms run out or the source is stopping; the
// caller tells the last case apart by asking stopping() itself.
ComPtr<IAudioClient> activate_process_loopback(LiveSource& source, PROPVARIANT* params) {
  ComPtr<IAudioClient> client;
  const ActivateFn activate = activate_function();
  if (!activate) return client;
  ActivateDone* done = new ActivateDone();
  ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
  HRESULT hr = done->event ? activate(L"VAD\\Process_Loopback", __uuidof(IAudioClient), params, done, operation.put())
                           : E_FAIL;
  bool completed = false;
  if (SUCCEEDED(hr) && operation) {
    // Up to 5 s, in slices, so that a source being destroyed does not wait for the whole time.
    for (int i = 0; i < 100 && !completed && !source.stopping(); ++i)
      completed = WaitForSingleObject(done->event, 50) == WAIT_OBJECT_0;
  }
  if (completed) {
    HRESULT result = E_FAIL;
    ComPtr<IUnknown> unknown;
    if (SUCCEEDED(operation->GetActivateResult(&result, unknown.put())) && SUCCEEDED(result) && unknown)
      unknown->QueryInterface(__uuidof(IAudioClient), reinterpret_cast<void**>(client.put()));
  }
  operation.reset();
  // Gives back only the creator's reference. If the wait was abandoned, the pending operation
  // holds its own and the last Release deletes the handler.
  done->Release();
  return client;
}

// Moves packets from an initialised client into the source's ring until something ends it. True
// means that the capture could not start, a packet call failed or stop_test reported the source
// gone, so the caller should look for it again. False means only that the LiveSource is stopping.
bool capture_loop(LiveSource& source, IAudioClient* client, bool is_float, const std::function<bool()>& stop_test) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ComPtr<IAudioCaptureClient> capture;
  if (!event || FAILED(client->SetEventHandle(event)) ||
      FAILED(client->GetService(__uuidof(IAudioCaptureClient), reinterpret_cast<void**>(capture.put()))) ||
      !capture || FAILED(client->Start())) {
    if (event) CloseHandle(event);
    return true;
  }
  source.set_status("capturing");
  double last_test = now_seconds();
  std::vector<float> buffer;
  bool gone = false;
  while (!source.stopping()) {
    // Waiting on the wake event as well lets a stop request end the wait at once. This wait
    // consumes the auto-reset signal, which does no harm because stopping() is tested right after
    // it.
    const HANDLE waits[2] = {event, static_cast<HANDLE>(source.wake.native_handle())};
    // The 200 ms limit keeps the loop turning when no packets come, so stop_test still gets its
    // turn about once a second.
    WaitForMultipleObjects(waits[1] ? 2 : 1, waits, FALSE, 200);
    if (source.stopping()) break;
    const double now = now_seconds();
    if (now - last_test > 1.0) {
      last_test = now;
      if (stop_test()) {
        gone = true;
        break;
      }
    }
    // One event can stand for several packets, so the queue is emptied before the next wait.
    for (;;) {
      UINT32 packet = 0;
      if (FAILED(capture->GetNextPacketSize(&packet))) {
        gone = true;
        break;
      }
      if (packet == 0) break;
      BYTE* data = nullptr;
      UINT32 frames = 0;
      DWORD flags = 0;
      UINT64 device_position = 0, qpc_position = 0;
      if (FAILED(capture->GetBuffer(&data, &frames, &flags, &device_position, &qpc_position))) {
        gone = true;
        break;
      }
      // The packet's time comes in units of 100 ns: 123450000 gives 12.345 s. Without one, the
      // moment of reading serves as the stamp.
      const double t = qpc_position != 0 ? static_cast<double>(qpc_position) / 1e7 : now_seconds();
      const size_t samples = static_cast<size_t>(frames) * 2;
      if (buffer.size() < samples) buffer.resize(samples);
      // The zeros stay when the packet is flagged silent, since its data is then not to be used.
      // Silence is still written, so that the ring's time line goes on without a gap.
      std::fill(buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(samples), 0.0f);
      if (!(flags & AUDCLNT_BUFFERFLAGS_SILENT) && data) {
        if (is_float) {
          std::memcpy(buffer.data(), data, samples * sizeof(float));
        } else {
          const int16_t* s = reinterpret_cast<const int16_t*>(data);
          // Dividing by 32768 maps -32768 to exactly -1.0 and 16384 to 0.5; the largest positive
          // sample ends just below 1.0.
          for (size_t i = 0; i < samples; ++i) buffer[i] = static_cast<float>(s[i]) / 32768.0f;
        }
      }
      if (frames > 0) source.write(buffer.data(), frames, t);
      // The data pointer is valid only up to this call, so the samples have to be copied out
      // before it.
      capture->ReleaseBuffer(frames);
    }
    if (gone) break;
  }
  // The stream is stopped first because the client signals this event while it runs.
  client->Stop();
  CloseHandle(event);
  return gone;
}

}  // namespace

// Runs on the capture thread and wraps the chosen back-end in that thread's COM membership and its
// "Pro Audio" scheduling. Both belong to the thread, so they are undone here, after the back-end
// has returned and released its interfaces. The text after the prefix is the target:
// "app:player.exe" looks for "player.exe".
void LiveSource::run_capture() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  DWORD task_index = 0;
  HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task_index);
  if (name.rfind("app:", 0) == 0) {
    run_app(utf8_to_wide(name.substr(4)));
  } else if (name.rfind("in:", 0) == 0) {
    run_input(name.substr(3));
  } else if (name.rfind("ndi:", 0) == 0) {
    run_ndi(utf8_to_wide(name.substr(4)));
  }
  if (task) AvRevertMmThreadCharacteristics(task);
  if (SUCCEEDED(com)) CoUninitialize();
}

// Each turn looks the program up afresh by name, activates a loopback client for its process tree
// and captures until that ends. A program that is restarted under a new process id is therefore
// picked up again.
void LiveSource::run_app(const std::wstring& program) {
  const std::wstring wanted = to_lower_wide(program);
  while (!stopping()) {
    // The root of a tree of same-named processes: the tree mode then takes its children along.
    struct Process {
      std::wstring name;
      DWORD parent;
    };
    std::map<DWORD, Process> processes;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
      set_status("not running");
      if (pause(2000)) return;
      continue;
    }
    PROCESSENTRY32W entry{};
    // Process32FirstW fails unless the size is filled in.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
      processes[entry.th32ProcessID] = {to_lower_wide(entry.szExeFile), entry.th32ParentProcessID};
    CloseHandle(snapshot);
    DWORD target = 0;
    bool found = false;
    for (const auto& [id, p] : processes) {
      if (p.name != wanted) continue;
      const auto parent = processes.find(p.parent);
      // A process counts as the root when its parent is gone or has another name. If player.exe
      // 100 was started by the shell and itself started player.exe 140, then 140 is passed over
      // and 100 is taken. With several separate roots, the lowest process id wins because the map
      // is ordered.
      if (parent == processes.end() || parent->second.name != wanted) {
        target = id;
        found = true;
        break;
      }
    }
    if (!found) {
      set_status("not running");
      if (pause(2000)) return;
      continue;
    }

    AudioClientActivationParams params{kActivationProcessLoopback, {target, kIncludeTargetProcessTree}};
    PROPVARIANT blob;
    PropVariantInit(&blob);
    // The blob only points at params on the stack, so params must outlive both activations below.
    // PropVariantClear must not be called on it: it would try to free that memory.
    blob.vt = VT_BLOB;
    blob.blob.cbSize = sizeof(params);
    blob.blob.pBlobData = reinterpret_cast<BYTE*>(&params);
    bool is_float = true;
    ComPtr<IAudioClient> client = activate_process_loopback(*this, &blob);
    if (client) {
      WAVEFORMATEX f = capture_format(true);
      if (FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, kAppFlags, kBufferDuration, 0, &f, nullptr))) {
        // When the float format is refused, a fresh client is activated and tried with 16-bit
        // samples. is_float has to change along with the format, as capture_loop uses it to
        // interpret the packet bytes.
        client = activate_process_loopback(*this, &blob);
        is_float = false;
        f = capture_format(false);
        if (client && FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, kAppFlags, kBufferDuration, 0, &f, nullptr)))
          client.reset();
      }
    }
    // Activation also returns null when it was cut short by a stop, so this test comes before the
    // program is reported as unavailable.
    if (stopping()) return;
    if (!client) {
      set_status(kAppUnavailable);
      if (pause(5000)) return;
      continue;
    }
    const double started = now_seconds();
    // The loopback stream is not relied on to report the program's exit; the process itself is
    // checked. One that can no longer be opened counts as ended.
    const bool failed = capture_loop(*this, client.get(), is_float, [target] {
      HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, target);
      if (!process) return true;
      // With a timeout of zero this only asks: WAIT_TIMEOUT means the process is still running.
      const bool ended = WaitForSingleObject(process, 0) != WAIT_TIMEOUT;
      CloseHandle(process);
      return ended;
    });
    client.reset();
    // A capture that broke after 0.3 s waits before the next lookup, while one that ran for a
    // minute goes straight back to it. pause is reached only in the first case, and its true
    // result means stop.
    if (failed && now_seconds() - started < kQuickFailure && pause(kQuickFailurePauseMs)) return;
  }
}

// Finds the endpoint by friendly name in any letter case, or takes the default input when the name
// is empty, then captures until the endpoint stops being active. The search is repeated after each
// end, so an input that is plugged in again resumes by itself.
void LiveSource::run_input(const std::string& device) {
  const std::wstring wanted = to_lower_wide(utf8_to_wide(device));
  while (!stopping()) {
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDevice> endpoint;
    if (SUCCEEDED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                   reinterpret_cast<void**>(enumerator.put()))) &&
        enumerator) {
      if (device.empty()) {
        if (FAILED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, endpoint.put()))) endpoint.reset();
      } else {
        ComPtr<IMMDeviceCollection> all;
        UINT count = 0;
        if (SUCCEEDED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, all.put())) && all &&
            SUCCEEDED(all->GetCount(&count))) {
          // The first endpoint with the wanted name ends the search, so among equal names the
          // system's order decides.
          for (UINT i = 0; i < count && !endpoint; ++i) {
            ComPtr<IMMDevice> candidate;
            if (FAILED(all->Item(i, candidate.put())) || !candidate) continue;
            if (to_lower_wide(utf8_to_wide(device_friendly_name(candidate.get()))) == wanted)
              endpoint = std::move(candidate);
          }
        }
      }
    }
    if (!endpoint) {
      set_status("not connected");
      if (pause(2000)) return;
      continue;
    }
    ComPtr<IAudioClient> client;
    const WAVEFORMATEX f = capture_format(true);
    if (FAILED(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(client.put()))) ||
        !client || FAILED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, kInputFlags, kBufferDuration, 0, &f, nullptr))) {
      set_status("the input cannot be opened (another program may use it exclusively)");
      if (pause(3000)) return;
      continue;
    }
    std::wstring id;
    LPWSTR raw_id = nullptr;
    // GetId allocates the string for the caller, who copies it and frees it with CoTaskMemFree.
    if (SUCCEEDED(endpoint->GetId(&raw_id)) && raw_id) {
      id = raw_id;
      CoTaskMemFree(raw_id);
    }
    ComPtr<IMMDeviceEnumerator> watcher;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                reinterpret_cast<void**>(watcher.put()))))
      watcher.reset();
    const double started = now_seconds();
    // The input is looked up again by id, not by name, so the test follows exactly the endpoint
    // that was opened. A failed lookup counts as gone, just as an unplugged or disabled state
    // does.
    const bool failed = capture_loop(*this, client.get(), true, [&] {
      if (!watcher) return true;
      ComPtr<IMMDevice> d;
      DWORD state = 0;
      if (FAILED(watcher->GetDevice(id.c_str(), d.put())) || !d || FAILED(d->GetState(&state))) return true;
      return state != DEVICE_STATE_ACTIVE;
    });
    if (stopping()) return;
    set_status("not connected");
    if (failed && now_seconds() - started < kQuickFailure && pause(kQuickFailurePauseMs)) return;
  }
}

// Polls shared memory instead of waiting on an event. The outer loop waits for the mapping to
// appear; the inner one takes a turn about every 5 ms and passes complete blocks on to write.
void LiveSource::run_ndi(const std::wstring& mapping) {
  std::vector<float> frames;  // the copy of one turn, kept across turns
  while (!stopping()) {
    HANDLE file = OpenFileMappingW(FILE_MAP_READ, FALSE, mapping.c_str());
    const uint8_t* view =
        file ? static_cast<const uint8_t*>(MapViewOfFile(file, FILE_MAP_READ, 0, 0, kNpiaBytes)) : nullptr;
    if (!view) {
      if (file) CloseHandle(file);
      set_status("waiting for the NDI receiver");
      if (pause(500)) return;
      continue;
    }
    // The cursor carries the reading position from turn to turn and starts afresh with each
    // mapping that is opened.
    NpiaCursor cursor;
    double last_data = now_seconds();
    while (!stopping()) {
      const NpiaTurn turn = npia_turn(view, cursor, frames);
      if (turn.kind == NpiaTurnKind::no_header) {
        set_status("waiting for the NDI receiver");
        // Leaves the loop instead of returning, so that the view and the handle are released
        // below.
        if (pause(200)) break;
        continue;
      }
      if (turn.kind == NpiaTurnKind::writing) {
        // A writer that ended in the middle of a block leaves the counter odd for good.
        if (now_seconds() - last_data > 1.0) set_status("no sound from the source");
        // A write in progress is expected to be short, so the retry comes after about 1 ms instead
        // of the usual 5.
        Sleep(1);
        continue;
      }
      // Published for delay(), which prefers it to the picture interval when it is above zero.
      jitter.store(turn.jitter);
      const double now = now_seconds();
      if (turn.kind == NpiaTurnKind::block) {
        write(frames.data(), turn.frames, turn.start);
        set_status("capturing");
        last_data = now;
      } else if (turn.kind != NpiaTurnKind::torn && now - last_data > 1.0) {
        // Reported only after a second without a block, so ordinary gaps between blocks do not
        // make the status flicker. A torn read is left out, as it shows that the writer is at
        // work.
        set_status("no sound from the source");
      }
      if (pause(5)) break;
    }
    UnmapViewOfFile(view);
    CloseHandle(file);
  }
}
