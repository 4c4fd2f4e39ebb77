# kv_library(NAME [SOURCES file...] [DEPENDS target...] [LINK_ONLY target...]): a static
# library of the listed sources, relative to the calling folder (an interface library when
# none are listed). Every library includes by folder ("formats/avi.h"), so the source root
# is on its include path; DEPENDS are public, as a layer's headers name the layers below
# it. LINK_ONLY libraries reach the final link but none of their compile flags reach this
# library or its users (the GUI application over the wx-base layers).
function(kv_library name)
  cmake_parse_arguments(PARSE_ARGV 1 KV "" "" "SOURCES;DEPENDS;LINK_ONLY")
  if(KV_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kv_library(${name}): unexpected ${KV_UNPARSED_ARGUMENTS}")
  endif()
  if(KV_SOURCES)
    add_library(${name} STATIC ${KV_SOURCES})
    set(_scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(_scope INTERFACE)
  endif()
  target_include_directories(${name} ${_scope} ${PROJECT_SOURCE_DIR})
  if(KV_DEPENDS)
    target_link_libraries(${name} ${_scope} ${KV_DEPENDS})
  endif()
  foreach(_lib ${KV_LINK_ONLY})
    target_link_libraries(${name} INTERFACE $<LINK_ONLY:${_lib}>)
  endforeach()
endfunction()

# kv_test(NAME DEPS... [GUI] [MAIN] [PROGRAM]): the GoogleTest executable NAME built from
# NAME.cpp of the current folder and linked against DEPS; CTest lists each of its cases.
#   GUI      it needs the display (test.sh gives it Xvfb): labelled gui
#   MAIN     the file has its own main (the toolkit starts before the cases run)
#   PROGRAM  it runs the built program, whose path is KV_PROGRAM; the program is built first
function(kv_test name)
  cmake_parse_arguments(PARSE_ARGV 1 _kv "GUI;MAIN;PROGRAM" "" "")
  add_executable(${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
  target_link_libraries(${name} PRIVATE ${_kv_UNPARSED_ARGUMENTS} GTest::gtest Threads::Threads)
  if(NOT _kv_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    KV_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KV_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(_kv_PROGRAM)
    target_compile_definitions(${name} PRIVATE KV_PROGRAM="$<TARGET_FILE:kelvore>")
    add_dependencies(${name} kelvore)
  endif()
  set(_props TIMEOUT 600)
  if(_kv_GUI)
    list(APPEND _props LABELS gui)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
endfunction()

# kv_fuzzer(NAME SOURCE SECONDS DEPS...): a libFuzzer target and a bounded CTest run of it
# over a fresh copy of its seed corpus folder fuzz/corpus/NAME (when present).
function(kv_fuzzer name source seconds)
  add_executable(${name} ${source})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${ARGN})
  set(_work ${CMAKE_CURRENT_BINARY_DIR}/corpus_${name})
  add_test(NAME ${name}_run
    COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${name}> -DSEEDS=${CMAKE_CURRENT_SOURCE_DIR}/corpus/${name}
            -DWORK=${_work} -DSECONDS=${seconds} -P ${PROJECT_SOURCE_DIR}/cmake/run_fuzzer.cmake)
  set_tests_properties(${name}_run PROPERTIES TIMEOUT 900 LABELS fuzz)
endfunction()
