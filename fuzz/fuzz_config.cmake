kv_fuzzer(fuzz_config ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_config.cpp ${KV_FUZZ_SECONDS} kv_app)
