kv_fuzzer(fuzz_avi_input ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_avi_input.cpp ${KV_FUZZ_SECONDS} kv_platform)
