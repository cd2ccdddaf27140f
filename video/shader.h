#pragma once
// The engine's one shader program as HLSL text, compiled by Gpu::open (entries vs_main, ps_main).
// The text keeps to what both Microsoft's and Wine's compilers accept: no user functions, no ?:,
// no switch, no discard, no integer vector arithmetic, only the plain intrinsics, and one return
// at the end of each entry (Wine's compiler runs on past a return inside a branch).
#include <cstddef>

extern const char engine_shader_text[];
extern const size_t engine_shader_length;  // without the terminating zero
