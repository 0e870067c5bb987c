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
  # Sanitized programs are only run by the tests, one process per test case.
  # As position-dependent executables they start about a third faster: the
  # loader has none of the instrumented binary's relative relocations to apply.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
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
  # LeakSanitizer (g++ 12) guesses the bounds of a library's dynamic TLS
  # block from the bytes just before it; under ASan's allocator that guess
  # is sometimes garbage and its tracer then crashes at exit, after a test
  # passed. Without the guess the blocks are still found as heap chunks
  # reached from the thread's TLS vector, so no leak goes unseen. ctest
  # passes the option on to every test and to the programs tests start.
  if("address" IN_LIST _sanitizers)
    file(WRITE ${CMAKE_BINARY_DIR}/sanitizer_env.cmake [=[
if("$ENV{ASAN_OPTIONS}" STREQUAL "")
  set(ENV{ASAN_OPTIONS} "intercept_tls_get_addr=0")
elseif(NOT "$ENV{ASAN_OPTIONS}" MATCHES "intercept_tls_get_addr")
  set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:intercept_tls_get_addr=0")
endif()
]=])
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/sanitizer_env.cmake)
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
