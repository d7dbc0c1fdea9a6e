# Real hosts of the shared library: a Python program through ctypes (the
# system's python3) and a C99 program that includes only the public header.
find_program(VQR_SYSTEM_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT VQR_SYSTEM_PYTHON3)
  find_program(VQR_SYSTEM_PYTHON3 NAMES python3)
endif()
if(VQR_SYSTEM_PYTHON3)
  add_test(NAME Hosts.PythonCtypes
    COMMAND ${VQR_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/hosts/host.py
            $<TARGET_FILE:veltrana_qrcode> ${PROJECT_SOURCE_DIR}/include/veltrana_qrcode.h)
  set_tests_properties(Hosts.PythonCtypes PROPERTIES TIMEOUT 300)
  add_test(NAME Hosts.PythonReentrant
    COMMAND ${VQR_SYSTEM_PYTHON3} ${CMAKE_CURRENT_SOURCE_DIR}/hosts/host_reentrant.py
            $<TARGET_FILE:veltrana_qrcode>)
  set_tests_properties(Hosts.PythonReentrant PROPERTIES TIMEOUT 300)
  if(VQR_SANITIZE)
    # The interpreter is not built with the sanitizers, so their runtime has
    # to come first when it loads the instrumented library.
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
      OUTPUT_VARIABLE VQR_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
      OUTPUT_VARIABLE VQR_UBSAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
    set_tests_properties(Hosts.PythonCtypes Hosts.PythonReentrant PROPERTIES ENVIRONMENT
      "LD_PRELOAD=${VQR_ASAN_RUNTIME}:${VQR_UBSAN_RUNTIME};ASAN_OPTIONS=detect_leaks=0")
  endif()
endif()

add_executable(vqr_host_c99 ${CMAKE_CURRENT_SOURCE_DIR}/hosts/host_c99.c)
set_target_properties(vqr_host_c99 PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(vqr_host_c99 PRIVATE -Wall -Wextra -pedantic -Werror)
target_link_libraries(vqr_host_c99 PRIVATE veltrana_qrcode)
add_test(NAME Hosts.C99
  COMMAND ${CMAKE_COMMAND} -E env sh -c "d=$(mktemp -d) && \"$0\" \"$d\"; rc=$?; rm -rf \"$d\"; exit $rc"
          $<TARGET_FILE:vqr_host_c99>)

# The soak program (scripts/soak.sh runs it; too long for the suite).
add_executable(vqr_soak ${CMAKE_CURRENT_SOURCE_DIR}/hosts/soak.c)
set_target_properties(vqr_soak PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(vqr_soak PRIVATE -Wall -Wextra)
target_link_libraries(vqr_soak PRIVATE veltrana_qrcode)
