/*
 * Asks Windows for its active audio endpoints and turns the answers into two lists of plain UTF-8
 * strings. For programs it goes from each output to its session manager, from there to the
 * sessions and the process ids behind them, and merges the executables found in an AudioAppList.
 * For inputs it reads friendly names directly. Nothing is cached between calls, and a COM call
 * that fails shortens the result instead of raising an error, so callers cannot tell a failure
 * from an empty system.
 */
#include <windows.h>
#include <audiopolicy.h>
#include <mmdeviceapi.h>

#include <map>

#include "audio/audio_device_names_win.h"
#include "audio/audio_lists_win.h"
#include "base/com_ptr_win.h"
#include "base/wide_text_win.h"

namespace {

// Joins the multithreaded apartment for one call; leaves only what it joined.
struct ComScope {
  // S_FALSE, meaning the thread had already joined, counts as success and needs its own
  // CoUninitialize. A thread in another apartment mode gets a failure code here, and its apartment
  // is then left alone.
  HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ~ComScope() {
    if (SUCCEEDED(hr)) CoUninitialize();
  }
};

ComPtr<IMMDeviceEnumerator> make_enumerator() {
  ComPtr<IMMDeviceEnumerator> e;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(e.put()))))
    e.reset();
  return e;
}

// The executable file name of a process; empty when it cannot be read.
std::wstring process_exe(DWORD pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return std::wstring();
  wchar_t path[520];
  DWORD size = 520;
  // On entry size is the room in path, on return the number of characters without the terminator,
  // so full is built from exactly that many.
  const BOOL ok = QueryFullProcessImageNameW(process, 0, path, &size);
  CloseHandle(process);
  if (!ok) return std::wstring();
  const std::wstring full(path, size);
  const size_t cut = full.find_last_of(L"\\/");
  return cut == std::wstring::npos ? full : full.substr(cut + 1);
}

}  // namespace

void AudioAppList::add_session(const std::wstring& exe, bool active) {
  // The lower-cased name is the key, so "Player.exe" and "PLAYER.EXE" share one entry. The first
  // session met sets the spelling that is shown.
  auto [it, added] = apps_.try_emplace(to_lower_wide(exe));
  if (added) {
    it->second.exe = wide_to_utf8(exe);
    const size_t dot = exe.find_last_of(L'.');
    // Only the last dot cuts: "my.player.exe" becomes "my.player".
    it->second.name = wide_to_utf8(dot == std::wstring::npos ? exe : exe.substr(0, dot));
  }
  it->second.active = it->second.active || active;
}

std::vector<AudioAppEntry> AudioAppList::entries() const {
  std::vector<AudioAppEntry> out;
  out.reserve(apps_.size());
  for (const auto& [key, entry] : apps_) out.push_back(entry);
  return out;
}

std::vector<AudioAppEntry> list_audio_apps() {
  // Declared ahead of the COM pointers so that it is destroyed after them; releasing an interface
  // once the apartment has been left is not allowed.
  ComScope com;
  const DWORD own = GetCurrentProcessId();
  AudioAppList apps;
  ComPtr<IMMDeviceEnumerator> enumerator = make_enumerator();
  ComPtr<IMMDeviceCollection> outputs;
  UINT count = 0;
  if (!enumerator || FAILED(enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, outputs.put())) || !outputs ||
      FAILED(outputs->GetCount(&count)))
    return apps.entries();
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    ComPtr<IAudioSessionManager2> manager;
    ComPtr<IAudioSessionEnumerator> sessions;
    int n = 0;
    if (FAILED(outputs->Item(i, device.put())) || !device ||
        FAILED(device->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                reinterpret_cast<void**>(manager.put()))) ||
        !manager || FAILED(manager->GetSessionEnumerator(sessions.put())) || !sessions || FAILED(sessions->GetCount(&n)))
      continue;
    for (int k = 0; k < n; ++k) {
      ComPtr<IAudioSessionControl> control;
      ComPtr<IAudioSessionControl2> control2;
      DWORD pid = 0;
      // Process id 0 stands for no single program. A session that fails any of these steps is
      // passed over without ending the walk.
      if (FAILED(sessions->GetSession(k, control.put())) || !control ||
          FAILED(control->QueryInterface(__uuidof(IAudioSessionControl2), reinterpret_cast<void**>(control2.put()))) ||
          !control2 || FAILED(control2->GetProcessId(&pid)) || pid == 0 || pid == own)
        continue;
      const std::wstring exe = process_exe(pid);
      if (exe.empty()) continue;
      AudioSessionState state = AudioSessionStateInactive;
      if (FAILED(control->GetState(&state))) state = AudioSessionStateInactive;
      apps.add_session(exe, state == AudioSessionStateActive);
    }
  }
  return apps.entries();
}

std::vector<std::string> list_audio_inputs() {
  ComScope com;
  std::vector<std::string> out;
  ComPtr<IMMDeviceEnumerator> enumerator = make_enumerator();
  if (!enumerator) return out;
  std::string default_name;
  ComPtr<IMMDevice> default_input;
  if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, default_input.put())) && default_input)
    default_name = device_friendly_name(default_input.get());
  if (!default_name.empty()) out.push_back(default_name);
  ComPtr<IMMDeviceCollection> inputs;
  UINT count = 0;
  if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, inputs.put())) || !inputs ||
      FAILED(inputs->GetCount(&count)))
    return out;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (FAILED(inputs->Item(i, device.put())) || !device) continue;
    std::string name = device_friendly_name(device.get());
    // The default input also turns up in this enumeration, and the name test keeps it from being
    // listed twice. Other inputs that share a name with each other each stay in the list.
    if (!name.empty() && name != default_name) out.push_back(std::move(name));
  }
  return out;
}
