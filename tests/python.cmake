# The Python package: installed from the build tree's staging folder into a
# fresh virtual environment and run under pytest (scripts/test-python.sh).
# The Dask cluster case is left to scripts/test.sh, which runs it once.
if(VQR_BUILD_PYTHON)
  find_program(VQR_PYTEST_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  if(VQR_PYTEST_PYTHON3)
    add_test(NAME Python.Package
      COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/test-python.sh ${PROJECT_BINARY_DIR}
              -m "not cluster" -q)
    set_tests_properties(Python.Package PROPERTIES TIMEOUT 300
      ENVIRONMENT "VQR_PYTHON=${VQR_PYTEST_PYTHON3}")
    if(VQR_SANITIZE)
      # The interpreter is not instrumented: the sanitizer runtimes go first.
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
        OUTPUT_VARIABLE VQR_PY_ASAN OUTPUT_STRIP_TRAILING_WHITESPACE)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
        OUTPUT_VARIABLE VQR_PY_UBSAN OUTPUT_STRIP_TRAILING_WHITESPACE)
      set_tests_properties(Python.Package PROPERTIES ENVIRONMENT
        "VQR_PYTHON=${VQR_PYTEST_PYTHON3};VQR_PYTEST_PRELOAD=${VQR_PY_ASAN}:${VQR_PY_UBSAN};ASAN_OPTIONS=detect_leaks=0")
    endif()
  endif()
endif()
