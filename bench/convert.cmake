# One conversion through the engine, without a window: convert_bench INPUT OUTPUT [QUALITY [WORKERS]].
add_executable(convert_bench ${CMAKE_CURRENT_SOURCE_DIR}/convert_bench.cpp)
target_link_libraries(convert_bench PRIVATE kv_engine)
