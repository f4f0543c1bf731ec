# The tests, built where THROVA_TESTS is on: the unit tests (one binary
# over throva_core), the tests that run build/throva as a process, the
# layout and benchmark-script checks, and the tests of what ships. The
# cross builds' own tests are in cross_builds.cmake.

enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

add_executable(throva_tests
  src/driver/option_scanner_test.cc
  src/driver/command_line_test.cc
  src/measure/interval_clock_test.cc
  src/measure/phase_moment_test.cc
  src/report/connection_budget_test.cc
  src/role/serve_loop_test.cc
  src/measure/coarse_clock_test.cc
  src/report/result_text_test.cc
  src/report/report_test.cc
  src/report/line_printer_test.cc
  src/report/error_note_test.cc
  src/driver/doubts_test.cc
  src/report/readout_test.cc
  src/report/live_line_test.cc
  src/udp/datagram_receiver_test.cc
  src/net/control_message_test.cc
  src/net/block_buffer_test.cc
  src/net/carry_over_test.cc
  src/net/receive_pace_test.cc
  src/net/deadline_test.cc
  src/net/transfer_test.cc
  src/net/datagram_send_test.cc
  src/platform/datagram_batch_test.cc
  $<$<NOT:$<PLATFORM_ID:Windows>>:src/platform/platform_posix_test.cc>
  src/net/sockets_test.cc
  src/net/client_queue_test.cc
  src/tcp/tcp_server_watch_test.cc
  src/tcp/block_phases_test.cc
  src/tcp/bulk_low_mark_test.cc
  src/tcp/window_limit_test.cc
  src/tcp/retransmits_test.cc
  src/tcp/delivery_test.cc
  $<$<PLATFORM_ID:Linux>:src/platform/portable_glibc_test.cc>
  src/udp/loss_test.cc
  src/udp/port_tally_test.cc
  src/udp/arrival_order_test.cc
  src/udp/socket_drops_test.cc
  src/udp/size_notes_test.cc
)
target_link_libraries(throva_tests PRIVATE throva_core GTest::gtest GTest::gtest_main)
# The tiny terminal of tests/screen.h.
target_include_directories(throva_tests PRIVATE tests)
gtest_discover_tests(throva_tests DISCOVERY_TIMEOUT 30)

# Tests that run build/throva as a process, against peers written here.
add_executable(throva_process_tests
  tests/process.cc
  tests/peer.cc
  tests/sandbox.cc
  tests/pids_cgroup.cc
  tests/pids_cgroup_test.cc
  tests/cli_test.cc
  tests/tcp_server_test.cc
  tests/tcp_client_test.cc
  tests/tcp_end_to_end_test.cc
  tests/udp_server_test.cc
  tests/udp_end_to_end_test.cc
  tests/udp_intruder_test.cc
  tests/silence_test.cc
  tests/phase_length_test.cc
  tests/fault_test.cc
  tests/peer_failure_test.cc
  tests/window_test.cc
  tests/retransmit_note_test.cc
  tests/slow_path_test.cc
  tests/udp_arrival_test.cc
  tests/soak_test.cc
  tests/hostile_peer_test.cc
  tests/queue_test.cc
  tests/fake_peer_test.cc
  tests/output_test.cc
  tests/live_view_test.cc
)
# forkpty, for the tests on a pseudo-terminal.
target_link_libraries(throva_process_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads util)
target_compile_definitions(throva_process_tests PRIVATE THROVA_BINARY="$<TARGET_FILE:throva>")
add_dependencies(throva_process_tests throva)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_FOUND)
  add_test(NAME Bench.CompareHelp COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/compare --help)
  add_test(NAME Bench.CompareModules COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/compare_test.py)
  add_test(NAME Bench.AbHelp COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/ab --help)
  add_test(NAME Bench.AbModules COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/bench/ab_test.py)
  add_test(NAME Layout.IncludesPointDown
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/check-layout ${CMAKE_SOURCE_DIR})
endif()

# The tests that read figures off shaped, long or lossy links run alone:
# beside the rest of the suite on a busy machine their hosts, not their
# links, would set the figures.
set(timed_links "SlowPath.*:WindowLimit.*")
gtest_discover_tests(throva_process_tests
  DISCOVERY_TIMEOUT 30 TEST_FILTER "-${timed_links}"
  PROPERTIES TIMEOUT 240 SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
gtest_discover_tests(throva_process_tests
  DISCOVERY_TIMEOUT 30 TEST_FILTER "${timed_links}"
  PROPERTIES TIMEOUT 240 RUN_SERIAL TRUE SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")

# Shipping: the install rules, the manual page and the release (the
# Debian package, the RPM, the portable tarball, the Windows zip and the
# container image's OCI archive, which the container tests load into
# podman), which a fixture builds once (the release target) before the
# tests that unpack it.
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE deb_architecture
                OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
set(release_dir ${CMAKE_BINARY_DIR}/release)
set(release_names
  THROVA_RELEASE_DIR="${release_dir}"
  THROVA_PACKAGE="${release_dir}/throva_${PROJECT_VERSION}_${deb_architecture}.deb"
  THROVA_RPM="${release_dir}/throva-${PROJECT_VERSION}-1.x86_64.rpm"
  THROVA_TARBALL="${release_dir}/throva-${PROJECT_VERSION}-linux-x86_64.tar.gz"
  THROVA_ZIP="${release_dir}/throva-${PROJECT_VERSION}-windows-x86_64.zip"
  THROVA_IMAGE_ARCHIVE="${release_dir}/throva-${PROJECT_VERSION}-oci.tar")
# Wine, looked up once: the zip's program runs under it here, in a prefix
# of the test's own, and the Windows build's tests (cross_builds.cmake)
# in theirs. `wine` and `wineserver` are empty unless both are installed.
find_program(THROVA_WINE wine64 PATHS /usr/lib/wine)
find_program(THROVA_WINESERVER NAMES wineserver64 wineserver PATHS /usr/lib/wine)
set(wine "")
set(wineserver "")
if(THROVA_WINE AND THROVA_WINESERVER)
  set(wine ${THROVA_WINE})
  set(wineserver ${THROVA_WINESERVER})
endif()
add_executable(throva_ship_tests tests/ship_test.cc tests/container_test.cc tests/process.cc
  tests/sandbox.cc tests/left_out.cc)
target_link_libraries(throva_ship_tests PRIVATE GTest::gtest GTest::gtest_main Threads::Threads)
target_compile_definitions(throva_ship_tests PRIVATE
  THROVA_BINARY="$<TARGET_FILE:throva>"
  THROVA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  THROVA_BUILD_DIR="${CMAKE_BINARY_DIR}"
  THROVA_VERSION="${PROJECT_VERSION}"
  THROVA_WINE="${wine}" THROVA_WINESERVER="${wineserver}"
  THROVA_DAEMONSET="${CMAKE_SOURCE_DIR}/packaging/kubernetes/throva-server.yaml"
  ${release_names})
add_test(NAME Release.Build COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target release)
set_tests_properties(Release.Build PROPERTIES FIXTURES_SETUP release TIMEOUT 600)
gtest_discover_tests(throva_ship_tests
  DISCOVERY_TIMEOUT 30
  PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED release
             SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
