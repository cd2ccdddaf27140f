/*
 * Gathers a report on each video capture device and prints them all as one JSON line. list_devices
 * reads the audio inputs once, then takes each card's names, has ConfigManager find its container,
 * lets find_sound pair the two, and opens the card just long enough to read its modes and signal.
 * Containers are compared as text, so both sides go through guid_text to get the same braced
 * upper-case form. A lookup that fails leaves its field empty and does not stop the listing.
 */
#include "capture/device_list_win.h"

#include <windows.h>
#include <cfgmgr32.h>
#include <devpropdef.h>
#include <mmdeviceapi.h>
#include <propsys.h>

#include <cstdio>
#include <vector>

#include "capture/capture_text.h"
#include "capture/device_list.h"
#include "capture/media_devices_win.h"
#include "capture/sound_pairing.h"

namespace {

// Not in the mingw headers; the same keys Windows' own headers define.
const PROPERTYKEY kFriendlyName = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
// The same property as kDevContainerId below: this form reads it from an audio endpoint's property
// store, the other from a device node.
const PROPERTYKEY kContainerId = {{0x8c7ed206, 0x3f8a, 0x4827, {0xb3, 0xab, 0xae, 0x9e, 0x1f, 0xae, 0xfc, 0x6c}}, 2};
const DEVPROPKEY kDevInstanceId = {{0x78c34fc8, 0x104a, 0x4aca, {0x9e, 0xa4, 0x52, 0x4d, 0x52, 0x99, 0x6e, 0x57}}, 256};
const DEVPROPKEY kDevContainerId = {{0x8c7ed206, 0x3f8a, 0x4827, {0xb3, 0xab, 0xae, 0x9e, 0x1f, 0xae, 0xfc, 0x6c}}, 2};

std::string guid_text(const GUID& guid) {
  wchar_t text[64] = {};
  // Zero means the buffer was too small; a braced GUID needs 39 characters with its terminator, so
  // 64 is ample.
  if (StringFromGUID2(guid, text, 64) == 0) return {};
  std::string out = to_utf8(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Lists the active inputs only, so disabled or unplugged ones are never paired. If the enumeration
// itself fails the list is empty.
std::vector<AudioInput> audio_inputs() {
  std::vector<AudioInput> out;
  Com<IMMDeviceEnumerator> enumerator;
  if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                              reinterpret_cast<void**>(enumerator.put()))))
    return out;
  Com<IMMDeviceCollection> inputs;
  if (FAILED(enumerator->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, inputs.put()))) return out;
  UINT count = 0;
  if (FAILED(inputs->GetCount(&count))) return out;
  for (UINT i = 0; i < count; ++i) {
    Com<IMMDevice> device;
    Com<IPropertyStore> properties;
    // The order matters: the store can be opened only once Item has filled in the device. An
    // endpoint that fails either step is skipped and the rest are still read.
    if (FAILED(inputs->Item(i, device.put())) || FAILED(device->OpenPropertyStore(STGM_READ, properties.put())))
      continue;
    AudioInput input;
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(properties->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
      input.name = to_utf8(value.pwszVal);
    // Frees the string, which to_utf8 has already converted, and sets the value back to empty so
    // that it can take the next property.
    PropVariantClear(&value);
    if (SUCCEEDED(properties->GetValue(kContainerId, &value)) && value.vt == VT_CLSID && value.puuid)
      input.container = guid_text(*value.puuid);
    PropVariantClear(&value);
    // find_sound answers with an input's name, so an input without one could not be reported.
    if (!input.name.empty()) out.push_back(std::move(input));
  }
  return out;
}

// The Configuration Manager, looked up when first needed: Wine's lacks the interface-property call,
// and importing it directly hangs the program there. A missing call means no container.
struct ConfigManager {
  using InterfaceProperty = CONFIGRET(WINAPI*)(LPCWSTR, const DEVPROPKEY*, DEVPROPTYPE*, PBYTE, PULONG, ULONG);
  using LocateNode = CONFIGRET(WINAPI*)(PDEVINST, DEVINSTID_W, ULONG);
  using NodeProperty = CONFIGRET(WINAPI*)(DEVINST, const DEVPROPKEY*, DEVPROPTYPE*, PBYTE, PULONG, ULONG);

  ConfigManager() {
    module = LoadLibraryW(L"cfgmgr32.dll");
    // The three pointers then stay null, which container_of checks before it calls any of them.
    if (!module) return;
    // The step through void* avoids the warning some compilers give for a direct cast between
    // unlike function pointer types.
    interface_property = reinterpret_cast<InterfaceProperty>(
        reinterpret_cast<void*>(GetProcAddress(module, "CM_Get_Device_Interface_PropertyW")));
    locate_node = reinterpret_cast<LocateNode>(reinterpret_cast<void*>(GetProcAddress(module, "CM_Locate_DevNodeW")));
    node_property =
        reinterpret_cast<NodeProperty>(reinterpret_cast<void*>(GetProcAddress(module, "CM_Get_DevNode_PropertyW")));
  }
  ~ConfigManager() {
    if (module) FreeLibrary(module);
  }
  // A copy would hold the same module handle and free it a second time.
  ConfigManager(const ConfigManager&) = delete;
  ConfigManager& operator=(const ConfigManager&) = delete;

  // The upper-case container id of the device behind a symbolic link, or empty.
  std::string container_of(const std::wstring& link) const {
    // The way goes from the link to the device instance id, from there to the device node, and
    // from the node to its container; a failure at any step gives an empty text.
    if (link.empty() || !interface_property || !locate_node || !node_property) return {};
    wchar_t instance[512] = {};  // 1024 bytes
    // One character less than the array holds, 1022 bytes of 1024, so the last element stays zero
    // and ends the string whatever the call writes.
    ULONG bytes = sizeof instance - sizeof(wchar_t);
    DEVPROPTYPE type = 0;
    if (interface_property(link.c_str(), &kDevInstanceId, &type, reinterpret_cast<PBYTE>(instance), &bytes, 0) !=
            CR_SUCCESS ||
        type != DEVPROP_TYPE_STRING)
      return {};
    DEVINST node = 0;
    if (locate_node(&node, instance, CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return {};
    GUID container{};
    // The first call left the length of the instance id here; the second needs the room in the
    // GUID instead.
    bytes = sizeof container;
    if (node_property(node, &kDevContainerId, &type, reinterpret_cast<PBYTE>(&container), &bytes, 0) != CR_SUCCESS ||
        type != DEVPROP_TYPE_GUID)
      return {};
    return container_text(guid_text(container));
  }

  HMODULE module = nullptr;
  InterfaceProperty interface_property = nullptr;
  LocateNode locate_node = nullptr;
  NodeProperty node_property = nullptr;
};

}  // namespace

void list_devices() {
  const std::vector<AudioInput> inputs = audio_inputs();
  // Made once before the loop, so the library is loaded a single time for all devices.
  const ConfigManager config;
  std::vector<DeviceReport> reports;
  for (Com<IMFActivate>& device : enum_video_devices()) {
    DeviceReport r;
    // Kept in its wide form for container_of, which passes it to Windows; the report gets the
    // UTF-8 form.
    const std::wstring link = get_string_attribute(device.get(), MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK);
    r.name = to_utf8(get_string_attribute(device.get(), MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME));
    r.link = to_utf8(link);
    r.sound = find_sound(r.name, config.container_of(link), inputs);
    Com<IMFMediaSource> source;
    Com<IMFSourceReader> reader = open_reader(device.get(), source);
    // A card that cannot be opened is still reported, with its name, link and sound.
    if (reader) {
      r.opened = true;
      r.modes = list_modes(reader.get(), r.refused);
      r.current = current_mode(reader.get());
    }
    // Closed before the next device is opened, so the listing holds no more than one card at a
    // time.
    close_device(reader, source, device);
    reports.push_back(std::move(r));
  }
  const std::string line = device_list_json(reports);
  std::fwrite(line.data(), 1, line.size(), stdout);
  // Output to a pipe is buffered, so the flush hands the line to its reader now and not at exit.
  std::fflush(stdout);
}
