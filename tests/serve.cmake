# vqr serve: HTTP tests against a server on a free loopback port, and the
# designer page in headless Chromium (skipped with a message when Chromium,
# its driver or Selenium is not installed).
if(TARGET vqr AND VQR_SYSTEM_PYTHON3)
  add_test(NAME Serve.Http
    COMMAND ${VQR_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/serve/test_serve.py
            $<TARGET_FILE:vqr> $<TARGET_FILE:veltrana_qrcode>)
  set_tests_properties(Serve.Http PROPERTIES TIMEOUT 300)
  add_test(NAME Serve.Browser
    COMMAND ${VQR_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/serve/test_page.py
            $<TARGET_FILE:vqr> ${CMAKE_CURRENT_BINARY_DIR}/serve-page)
  set_tests_properties(Serve.Browser PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
  if(VQR_SANITIZE)
    # Only the host that loads the library through ctypes needs the runtimes
    # first; preloaded into Chromium and its driver they stop them starting.
    set_tests_properties(Serve.Http PROPERTIES ENVIRONMENT
      "LD_PRELOAD=${VQR_ASAN_RUNTIME}:${VQR_UBSAN_RUNTIME};ASAN_OPTIONS=detect_leaks=0")
  endif()
endif()
