# Frames per second of read + parse + unpack of HAP and HAP Q at 1080p and 4K on 1 to 4 workers,
# against raw snappy_uncompress of the same chunks (the limit) and against ffmpeg decoding the same
# clip. Clips are made by ffmpeg on first run. Run: build/native/bench/hap_unpack
add_executable(hap_unpack ${CMAKE_CURRENT_LIST_DIR}/hap_unpack.cpp)
target_link_libraries(hap_unpack PRIVATE video_core benchmark::benchmark Threads::Threads)
target_compile_definitions(hap_unpack PRIVATE NUVRA_BENCH_MEDIA_DIR="${CMAKE_BINARY_DIR}/bench-media")
