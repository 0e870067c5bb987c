# SANITIZE=address|undefined|thread (or a comma list) applies to every target.
if(SANITIZE)
  string(REPLACE "," ";" _sanitizers "${SANITIZE}")
  foreach(s IN LISTS _sanitizers)
    if(NOT s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "Unknown sanitizer '${s}'")
    endif()
  endforeach()
  string(REPLACE ";" "," _flag "${_sanitizers}")
  add_compile_options(-fsanitize=${_flag} -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${_flag})
  # g++ 12 reports false "may be used uninitialized" warnings in instrumented
  # code (std::variant, Qt containers); they would fail a -Werror build.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
  # g++ 12 warns that ThreadSanitizer does not model atomic_thread_fence,
  # which Asio uses; the warning would fail a -Werror build.
  if("thread" IN_LIST _sanitizers AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-Wno-tsan)
  endif()
  if("undefined" IN_LIST _sanitizers)
    add_compile_options(-fno-sanitize-recover=undefined)
    # clang 14 cannot emit its function-type check for C++20 coroutines
    # ("Cannot represent a difference across sections").
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      add_compile_options(-fno-sanitize=function)
    endif()
  endif()
endif()
