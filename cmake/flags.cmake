# The compiler's flags for every target: warnings (errors unless
# THROVA_WERROR is off), the sanitizer and fuzzing builds, and link-time
# optimisation for the optimised ones. Included first by CMakeLists.txt.

add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
option(THROVA_WERROR "Treat warnings as errors" ON)
if(THROVA_WERROR)
  add_compile_options(-Werror)
endif()

# Sanitizer builds: THROVA_SANITIZE=address (with undefined) or thread.
# Their frames are larger, so the threads get a larger stack.
set(THROVA_SANITIZE "" CACHE STRING "address or thread")
if(THROVA_SANITIZE STREQUAL "address")
  set(sanitizer_flags -fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(THROVA_SANITIZE STREQUAL "thread")
  set(sanitizer_flags -fsanitize=thread)
endif()
if(sanitizer_flags)
  # GCC's flow analysis under the sanitizers misreads std::regex and
  # std::function internals as uninitialised.
  add_compile_options(${sanitizer_flags} -fno-omit-frame-pointer -Wno-maybe-uninitialized)
  add_link_options(${sanitizer_flags})
  add_compile_definitions(THROVA_THREAD_STACK_SIZE=1048576)
endif()


option(THROVA_FUZZ "Build the libFuzzer targets (clang only)" OFF)
if(THROVA_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_compile_definitions(THROVA_THREAD_STACK_SIZE=1048576)
endif()

# Optimised builds use link-time optimisation: each block loop then becomes
# one loop around the system call, without the calls across files between
# them (with 1 KiB blocks they took most of the program's own CPU time).
if(NOT sanitizer_flags AND NOT THROVA_FUZZ AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
  include(CheckIPOSupported)
  check_ipo_supported(RESULT ipo_supported)
  if(ipo_supported)
    set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
  endif()
endif()
