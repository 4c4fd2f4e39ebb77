kv_fuzzer(fuzz_sound_member ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_sound_member.cpp ${KV_FUZZ_SECONDS} kv_platform)
