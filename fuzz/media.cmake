# The media parsers over memory buffers, seeded with small ffmpeg- and sox-made files at test time.
set(media_fuzzers fuzz_read_video_track fuzz_read_sound_track fuzz_parse_hap_frame fuzz_read_wav_info)
foreach(name ${media_fuzzers})
  nuvra_add_fuzzer(${name} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${name}.cpp LIBS audio_core video_core)
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED media_fuzz_seeds)
endforeach()
add_test(NAME media_fuzz_seeds COMMAND ${CMAKE_CURRENT_LIST_DIR}/media_seeds.sh ${CMAKE_CURRENT_BINARY_DIR})
set_tests_properties(media_fuzz_seeds PROPERTIES FIXTURES_SETUP media_fuzz_seeds TIMEOUT 300)
