kv_fuzzer(fuzz_aiff_reader ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_aiff_reader.cpp ${KV_FUZZ_SECONDS} kv_formats)
