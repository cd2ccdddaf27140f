# Real-time factor of Mixer::render for 1 to 64 looping, fading file voices on one core.
add_executable(bench_mix ${CMAKE_CURRENT_LIST_DIR}/mix.cpp)
target_link_libraries(bench_mix PRIVATE audio_core benchmark::benchmark)
