# What a long schedule costs each frame of the engine: the layers' players stepping and the arming
# of the switches around the frame. Run: build/native/bench/bench_schedule_frames
add_executable(bench_schedule_frames ${CMAKE_CURRENT_LIST_DIR}/schedule_frames.cpp)
target_link_libraries(bench_schedule_frames PRIVATE server_core show benchmark::benchmark)
