# Frames decoded ahead per second, the way a Deck reads and unpacks them on the ThreadPool, for a 4K
# HAP Q movie made by ffmpeg on first run. Run: build/native/bench/deck_bench
add_executable(deck_bench ${CMAKE_CURRENT_LIST_DIR}/deck_bench.cpp)
target_link_libraries(deck_bench PRIVATE video_core benchmark::benchmark Threads::Threads)
target_compile_definitions(deck_bench PRIVATE NUVRA_BENCH_MEDIA_DIR="${CMAKE_BINARY_DIR}/bench-media")
