#pragma once
// Names of sound endpoints and programs as the Windows audio stack gives them.
#include <string>

struct IMMDevice;

// Every UTF-16 unit through towlower: how program and device names are compared.
std::wstring to_lower_wide(const std::wstring& text);

// The endpoint's friendly name in UTF-8; empty when it cannot be read or is not a string.
std::string device_friendly_name(IMMDevice* device);

