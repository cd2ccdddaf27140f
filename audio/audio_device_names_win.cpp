/*
 * Reads an endpoint's display name through its property store and folds wide text to lower case;
 * each failure on the way to a name ends in an empty string.
 */
#include <windows.h>
#include <mmdeviceapi.h>
#include <propidl.h>

#include <cwctype>

#include "audio/audio_device_names_win.h"
#include "base/com_ptr_win.h"
#include "base/wide_text_win.h"

namespace {

// PKEY_Device_FriendlyName, spelt out so that no GUID library has to be linked.
const PROPERTYKEY kFriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

}  // namespace

// towlower follows the current C locale and maps unit by unit, so the length stays the same.
std::wstring to_lower_wide(const std::wstring& text) {
  std::wstring out(text);
  for (auto& c : out) c = static_cast<wchar_t>(std::towlower(c));
  return out;
}


std::string device_friendly_name(IMMDevice* device) {
  if (!device) return std::string();
  ComPtr<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.put())) || !store) return std::string();
  PROPVARIANT value;
  PropVariantInit(&value);
  std::string name;
  if (SUCCEEDED(store->GetValue(kFriendlyName, &value)) && value.vt == VT_LPWSTR && value.pwszVal)
    name = wide_to_utf8(value.pwszVal);
  // Frees the string held by value, so the name has to be converted before this.
  PropVariantClear(&value);
  return name;
}
