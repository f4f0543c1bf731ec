# Fuzz targets. With THROVA_FUZZ they are libFuzzer programs; in every
# build they are also replayed over their corpus as ordinary tests, so
# every input a fuzzer found stays a regression test.
foreach(target options commands)
  set(source tests/fuzz/${target}_fuzz.cc)
  set(corpus ${CMAKE_SOURCE_DIR}/tests/fuzz/corpus/${target})
  if(THROVA_FUZZ)
    add_executable(fuzz_${target} ${source})
    target_link_libraries(fuzz_${target} PRIVATE throva_core)
    target_link_options(fuzz_${target} PRIVATE -fsanitize=fuzzer)
  endif()
  if(THROVA_TESTS)
    add_executable(replay_${target} ${source} tests/fuzz/replay_main.cc)
    target_link_libraries(replay_${target} PRIVATE throva_core)
    add_test(NAME FuzzCorpus.${target} COMMAND replay_${target} ${corpus})
  endif()
endforeach()
