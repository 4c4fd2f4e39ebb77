# Times the colour conversion against the JPEG compression of one frame.
add_executable(encoder_bench ${CMAKE_CURRENT_SOURCE_DIR}/encoder_bench.cpp)
target_link_libraries(encoder_bench PRIVATE kv_engine)
