# One libFuzzer target and its short ctest run:
#   tavu_fuzz_target(<name> SOURCES <files> [LIBS <targets>] DICT <file> [MAX_LEN <n>])
# The code under test is listed in SOURCES rather than linked, so that
# libFuzzer sees its coverage. The run reads the seeds beside the target and
# writes new inputs to the build tree, leaving the seeds as they are.
function(tavu_fuzz_target name)
  cmake_parse_arguments(F "" "DICT;MAX_LEN" "SOURCES;LIBS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${F_SOURCES})
  target_link_libraries(${target} PRIVATE tavu_core ${F_LIBS})
  target_compile_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined
    -fno-sanitize-recover=undefined)
  target_link_options(${target} PRIVATE -fsanitize=fuzzer,address,undefined)
  set(options -max_total_time=20 -dict=${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT})
  if(F_MAX_LEN)
    list(APPEND options -max_len=${F_MAX_LEN})
  endif()
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/corpus)
  add_test(NAME ${target}
    COMMAND ${target} ${options} ${CMAKE_CURRENT_BINARY_DIR}/corpus ${CMAKE_CURRENT_SOURCE_DIR}/seeds)
  set_tests_properties(${target} PROPERTIES LABELS fuzz TIMEOUT 120)
endfunction()
