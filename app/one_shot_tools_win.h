#pragma once
// The engine's one-shot modes: each does one thing, prints its result on stdout and returns the exit
// code (0, or 2 after an "ERROR: " line). Windows only.
#include <cstdint>
#include <string>

int run_list_monitors();
int run_probe(const std::wstring& path);
int run_probe_audio(const std::wstring& path);
// Plays silence on the sound card for `seconds` and reports how its clock behaves.
int run_audio_probe(double seconds, const std::string& device_name);
int run_dump_audio(const std::wstring& path, uint64_t first, uint64_t count, const std::wstring& out);
int run_dump_frame(const std::wstring& path, long frame, const std::wstring& out);

// Decode workers when the caller asks for none: leave four hardware threads to the rest of the
// machine, within 2..12.
unsigned int automatic_decode_threads();
