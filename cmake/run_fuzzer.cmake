# Runs one libFuzzer binary for a bounded time over a scratch corpus seeded from the repo.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(EXISTS ${SEEDS})
  file(GLOB _seeds ${SEEDS}/*)
  if(_seeds)
    file(COPY ${_seeds} DESTINATION ${WORK})
  endif()
endif()
# One fixed seed: a run that fails in CI fails the same way when run again here (the
# mutations follow the seed); fuzz/run_long.sh explores with fresh ones.
execute_process(COMMAND ${FUZZER} -seed=20261215 -max_total_time=${SECONDS} -timeout=10 -rss_limit_mb=2048
                        -print_final_stats=1 -artifact_prefix=${WORK}/ ${WORK}
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "fuzzer ${FUZZER} failed with ${_rc}; artifacts in ${WORK}")
endif()
