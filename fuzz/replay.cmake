# Replay of the fuzz targets in ordinary builds (no libFuzzer, any compiler):
#   orbiq_fuzz_replay(<target> <source> DEPS <libraries>... LABELS <labels>...)
# builds <target>_replay from the target's source and replay_main.cpp, and registers the CTest
# case fuzz_replay.<target> (with the given labels), which runs the target over its committed seeds
# (fuzz/corpus/<target>/seed-*) and kept crash inputs (every file in fuzz/regressions/<target>/).
# The files are globbed with CONFIGURE_DEPENDS, so a new seed or regression joins at the next
# build.
function(orbiq_fuzz_replay target source)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
  set(binary ${target}_replay)
  add_executable(${binary} ${source} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/replay_main.cpp)
  target_link_libraries(${binary} PRIVATE ${ARG_DEPS})
  # Batched with the target, the weak LLVMFuzzerInitialize would be known to be defined or not.
  set_target_properties(${binary} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz
                                             UNITY_BUILD OFF)
  file(GLOB seeds CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corpus/${target}/seed-*)
  file(GLOB regressions CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/regressions/${target}/*)
  list(SORT seeds)
  list(SORT regressions)
  add_test(NAME fuzz_replay.${target} COMMAND ${binary} ${seeds} ${regressions})
  set_tests_properties(fuzz_replay.${target} PROPERTIES
    LABELS "${ARG_LABELS}" ENVIRONMENT "${ORBIQ_TEST_ENVIRONMENT}")
endfunction()
