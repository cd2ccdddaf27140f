nuvra_add_fuzzer(fuzz_shared_memory SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_shared_memory.cpp
  LIBS server_core video_core audio_core)
