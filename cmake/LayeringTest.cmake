# ctest cases of the layering check: an upward link, or two folders linking
# each other, fails the configure step; downward links pass.
foreach(case libs_to_src ui_to_src libs_to_ui_alias folder_cycle downward)
  add_test(NAME layering.${case}
    COMMAND ${CMAKE_COMMAND} -S ${PROJECT_SOURCE_DIR}/cmake/layering_test
            -B ${CMAKE_BINARY_DIR}/layering_test/${case} -DLINK_CASE=${case})
  if(case STREQUAL "folder_cycle")
    set_tests_properties(layering.${case} PROPERTIES PASS_REGULAR_EXPRESSION "link each other")
  elseif(NOT case STREQUAL "downward")
    set_tests_properties(layering.${case} PROPERTIES
      PASS_REGULAR_EXPRESSION "point the wrong way")
  endif()
endforeach()
