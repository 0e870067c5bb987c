# Project warning flags, applied per target with pallorin_warnings(<target>).
add_library(pallorin_warnings INTERFACE)
target_compile_options(pallorin_warnings INTERFACE
  $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wsuggest-override>
  $<$<COMPILE_LANGUAGE:C>:-Wall -Wextra -Wshadow>
  $<$<BOOL:${WERROR}>:-Werror>
  # g++ 12 reports false -Wrestrict overlaps in std::string concatenation at
  # -O3 (the Release build of the benchmarks).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-restrict>
  # In a unity batch every file but the first is an included one, and g++
  # then warns of each header type with a member from a file's anonymous
  # namespace, though the batch is a single translation unit.
  $<$<AND:$<BOOL:${CMAKE_UNITY_BUILD}>,$<CXX_COMPILER_ID:GNU>>:-Wno-subobject-linkage>)
# Source locations in log lines are repository-relative.
target_compile_options(pallorin_warnings INTERFACE
  -fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)

function(pallorin_warnings target)
  target_link_libraries(${target} PRIVATE pallorin_warnings)
endfunction()
