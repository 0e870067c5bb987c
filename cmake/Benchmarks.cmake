# pallorin_add_bench(<name> SOURCES <files...> LIBS <targets...>)
# Benchmarks are built with the tests but only scripts/bench runs them.
# A benchmark named Baseline_<X> is the baseline of Ours_<X>; the bench main
# prints the ratio of each pair.
function(pallorin_add_bench name)
  if(NOT BUILD_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} bench_main)
  pallorin_warnings(${name})
  # A sanitizer build only compiles them: their own code is left
  # uninstrumented, which compiles about a third faster (the libraries they
  # link keep theirs, and the link brings the sanitizers' runtimes).
  if(SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=all)
  endif()
  set_property(GLOBAL APPEND PROPERTY PALLORIN_BENCHES ${name})
endfunction()
