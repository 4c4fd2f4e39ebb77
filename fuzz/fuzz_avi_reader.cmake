kv_fuzzer(fuzz_avi_reader ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_avi_reader.cpp ${KV_FUZZ_SECONDS} kv_formats)
