kv_fuzzer(fuzz_mov_input ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_mov_input.cpp ${KV_FUZZ_SECONDS} kv_engine)
