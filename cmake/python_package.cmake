# Stages the Python package in <build>/python with a copy of the library in
# the package folder, so `pip install <build>/python` gives a self-contained
# install (the package loads the copy before the system's library).
file(GLOB VQR_PY_SOURCES CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/python/veltrana_qrcode/*.py
  ${PROJECT_SOURCE_DIR}/python/veltrana_qrcode/py.typed)
set(VQR_PY_STAGE ${PROJECT_BINARY_DIR}/python)
set(VQR_PY_STAMP ${VQR_PY_STAGE}/.staged)
add_custom_command(OUTPUT ${VQR_PY_STAMP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VQR_PY_STAGE}/veltrana_qrcode
  COMMAND ${CMAKE_COMMAND} -E copy ${VQR_PY_SOURCES} ${VQR_PY_STAGE}/veltrana_qrcode/
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/python/pyproject.toml
          ${PROJECT_SOURCE_DIR}/python/README.md ${VQR_PY_STAGE}/
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:veltrana_qrcode>
          ${VQR_PY_STAGE}/veltrana_qrcode/libveltrana_qrcode.so.${PROJECT_VERSION_MAJOR}
  COMMAND ${CMAKE_COMMAND} -E touch ${VQR_PY_STAMP}
  DEPENDS ${VQR_PY_SOURCES} ${PROJECT_SOURCE_DIR}/python/pyproject.toml
          ${PROJECT_SOURCE_DIR}/python/README.md veltrana_qrcode
  COMMENT "Staging the Python package in ${VQR_PY_STAGE}"
  VERBATIM)
add_custom_target(vqr_python_package ALL DEPENDS ${VQR_PY_STAMP})
