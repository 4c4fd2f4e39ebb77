# RIFF chunk walker over arbitrary bytes. Seeds in corpus/fuzz_riff_walker are tiny
# WAV files made with: ffmpeg -f lavfi -i sine=d=0.01:sample_rate=8000 -c:a <codec> x.wav
# (pcm_u8, adpcm_ms) and two hand-made nested RIFF/LIST files.
kv_fuzzer(fuzz_riff_walker ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_riff_walker.cpp ${KV_FUZZ_SECONDS} kv_platform)
