# Builds for other systems made beside this one, and the tests that run
# them against it: Windows (MinGW-w64, run under Wine), s390x (under
# qemu-user) and i686. Included where THROVA_TESTS is on, after
# tests.cmake (which looks Wine up); sets windows_binary for the release.

# The Windows build, cross-compiled with MinGW-w64 beside this one, and
# tests that run it under Wine against this build. Without the cross
# compiler or Wine those tests report themselves skipped.
# Sanitizer builds, where it would test nothing new, turn it off.
option(THROVA_WINDOWS "Cross-compile the Windows build and test it under Wine" ON)
if(THROVA_WINDOWS)
  find_program(THROVA_MINGW_CXX x86_64-w64-mingw32-g++-posix)
  set(windows_binary "")
  if(THROVA_MINGW_CXX)
    include(ExternalProject)
    ExternalProject_Add(throva_windows
      SOURCE_DIR ${CMAKE_SOURCE_DIR}
      BINARY_DIR ${CMAKE_BINARY_DIR}/windows
      CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64.cmake
                 -DCMAKE_BUILD_TYPE=Release -DTHROVA_WERROR=${THROVA_WERROR}
      INSTALL_COMMAND ""
      BUILD_ALWAYS ON)
    set(windows_binary ${CMAKE_BINARY_DIR}/windows/throva.exe)
  endif()
  add_executable(throva_windows_tests tests/windows_test.cc tests/process.cc)
  target_link_libraries(throva_windows_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads util)
  # Wine keeps its Windows in a prefix of ours, made before the tests and
  # whose server is stopped after them.
  set(wine_prefix ${CMAKE_BINARY_DIR}/wine)
  target_compile_definitions(throva_windows_tests PRIVATE
    THROVA_BINARY="$<TARGET_FILE:throva>"
    THROVA_WINDOWS_BINARY="${windows_binary}"
    THROVA_WINE="${wine}"
    THROVA_WINE_PREFIX="${wine_prefix}")
  set(windows_properties TIMEOUT 180 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  if(windows_binary AND wine)
    set(wine_env env WINEPREFIX=${wine_prefix} WINEDEBUG=-all)
    add_test(NAME Wine.Start COMMAND ${wine_env} ${wine} wineboot --init)
    add_test(NAME Wine.Stop COMMAND ${wine_env} sh -c "'${wineserver}' -k || true")
    set_tests_properties(Wine.Start PROPERTIES FIXTURES_SETUP wine TIMEOUT 180)
    set_tests_properties(Wine.Stop PROPERTIES FIXTURES_CLEANUP wine TIMEOUT 60)
    list(APPEND windows_properties FIXTURES_REQUIRED wine)
  endif()
  gtest_discover_tests(throva_windows_tests DISCOVERY_TIMEOUT 30 PROPERTIES ${windows_properties})
endif()

# Static builds for two other Linux architectures, cross-compiled beside
# this one and run against it: s390x under qemu-user (big-endian, as the
# wire is) and i686 natively (32-bit long). Without the cross compiler or
# qemu those tests report themselves skipped; sanitizer builds turn them
# off.
option(THROVA_CROSS_ARCH "Cross-compile the s390x and i686 builds and test them" ON)
if(THROVA_CROSS_ARCH)
  find_program(THROVA_QEMU_S390X qemu-s390x)
  set(cross_binaries "")
  foreach(triplet s390x-linux-gnu i686-linux-gnu)
    string(REGEX REPLACE "-.*" "" arch ${triplet})
    find_program(THROVA_${arch}_CXX ${triplet}-g++)
    set(binary "")
    if(THROVA_${arch}_CXX)
      include(ExternalProject)
      ExternalProject_Add(throva_${arch}
        SOURCE_DIR ${CMAKE_SOURCE_DIR}
        BINARY_DIR ${CMAKE_BINARY_DIR}/${arch}
        CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/linux-cross.cmake
                   -DTHROVA_CROSS_TRIPLET=${triplet} -DCMAKE_BUILD_TYPE=Release
                   -DTHROVA_WERROR=${THROVA_WERROR}
        INSTALL_COMMAND ""
        BUILD_ALWAYS ON)
      set(binary ${CMAKE_BINARY_DIR}/${arch}/throva)
    endif()
    list(APPEND cross_binaries THROVA_${arch}_BINARY="${binary}")
  endforeach()
  if(NOT THROVA_QEMU_S390X)
    set(THROVA_QEMU_S390X "")
  endif()
  add_executable(throva_cross_arch_tests tests/cross_arch_test.cc tests/process.cc)
  target_link_libraries(throva_cross_arch_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(throva_cross_arch_tests PRIVATE
    THROVA_BINARY="$<TARGET_FILE:throva>" THROVA_QEMU_S390X="${THROVA_QEMU_S390X}"
    ${cross_binaries})
  gtest_discover_tests(throva_cross_arch_tests DISCOVERY_TIMEOUT 30
    PROPERTIES TIMEOUT 180 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endif()
