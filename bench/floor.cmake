# The floor of the AVI conversion: decode, colour conversion, JPEG, write, nothing else.
add_executable(floor_pipeline ${CMAKE_CURRENT_SOURCE_DIR}/floor_pipeline.cpp)
target_link_libraries(floor_pipeline PRIVATE kv_engine PkgConfig::FFMPEG Threads::Threads)
