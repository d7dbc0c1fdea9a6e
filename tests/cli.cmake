# End-to-end tests of the vqr program: they run the built binary, then read
# what it wrote with ZBar (and with vqr decode).
if(TARGET vqr)
  add_executable(test_cli ${CMAKE_CURRENT_SOURCE_DIR}/cli/test_cli.cpp)
  target_link_libraries(test_cli PRIVATE vqr_test_support GTest::gtest_main)
  target_compile_definitions(test_cli PRIVATE
    VQR_CLI="$<TARGET_FILE:vqr>"
    VQR_CLI_VERSION="${PROJECT_VERSION}"
    VQR_BINARY_DIR="${PROJECT_BINARY_DIR}")
  add_dependencies(test_cli vqr_docs)
  add_dependencies(test_cli vqr)
  gtest_discover_tests(test_cli DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)

  add_test(NAME Cli.MainJob
    COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/main-job.sh ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/main-job-out)
endif()

# vqr against special files, links, a full disk (a small tmpfs, when root may
# mount one) and SIGKILL.
if(TARGET vqr)
  add_executable(test_cli_faults ${CMAKE_CURRENT_SOURCE_DIR}/cli/test_cli_faults.cpp)
  target_link_libraries(test_cli_faults PRIVATE vqr_test_support GTest::gtest_main)
  target_compile_definitions(test_cli_faults PRIVATE VQR_CLI="$<TARGET_FILE:vqr>")
  add_dependencies(test_cli_faults vqr)
  gtest_discover_tests(test_cli_faults DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()

# vqr's scannability gate (encode, payloads, batch) and vqr check.
if(TARGET vqr)
  add_executable(test_cli_check ${CMAKE_CURRENT_SOURCE_DIR}/cli/test_cli_check.cpp)
  target_link_libraries(test_cli_check PRIVATE vqr_test_support simdjson::simdjson GTest::gtest_main)
  target_compile_definitions(test_cli_check PRIVATE VQR_CLI="$<TARGET_FILE:vqr>" VQR_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_dependencies(test_cli_check vqr)
  gtest_discover_tests(test_cli_check DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
