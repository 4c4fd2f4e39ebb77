# Runs one libFuzzer binary for a bounded time over a scratch corpus seeded from the repo.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(EXISTS ${SEEDS})
  file(GLOB _seeds ${SEEDS}/*)
  if(_seeds)
    file(COPY ${_seeds} DESTINATION ${WORK})
  endif()
endif()
execute_process(COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
                        -print_final_stats=1 -artifact_prefix=${WORK}/ ${WORK}
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed with ${_rc}; artifacts in ${WORK}")
endif()
