# The cost per member of reading what the client sends: a JSON object against the same pairs in an
# array, a show program, and a schedule read, handed to a layer and fired. Run: build/native/bench/bench_messages
add_executable(bench_messages ${CMAKE_CURRENT_LIST_DIR}/messages.cpp)
target_link_libraries(bench_messages PRIVATE server_core show benchmark::benchmark)
