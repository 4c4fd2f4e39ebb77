# Reads every frame of an AVI through the input layer, with an optional simulated
# per-frame consumer cost, to show how far decoding runs ahead of the caller's work.
add_executable(avi_input_bench ${CMAKE_CURRENT_SOURCE_DIR}/avi_input_bench.cpp)
target_link_libraries(avi_input_bench PRIVATE kv_platform)
