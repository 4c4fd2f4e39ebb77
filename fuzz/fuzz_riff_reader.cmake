# The shared RIFF chunk reader, walked directly and through the AVI file reader, the
# multimedia file I/O layer and the sound member parser. Seeds in corpus/fuzz_riff_reader
# are those of fuzz_riff_walker, fuzz_avi_reader and fuzz_sound_member, and a WAV file
# written to a pipe: ffmpeg -f lavfi -i sine=d=0.01:sample_rate=8000 -c:a pcm_u8 -f wav pipe:1
kv_fuzzer(fuzz_riff_reader ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_riff_reader.cpp ${KV_FUZZ_SECONDS} kv_platform)
