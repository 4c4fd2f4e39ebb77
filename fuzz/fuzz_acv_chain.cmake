kv_fuzzer(fuzz_acv_chain ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_acv_chain.cpp ${KV_FUZZ_SECONDS} kv_formats)
