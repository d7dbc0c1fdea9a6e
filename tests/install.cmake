# Installs the built library into a scratch prefix and builds two outside
# hosts against it: one through find_package, one through pkg-config.
add_test(NAME Install.FindPackageAndPkgConfig
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/install/check_install.sh
          ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/install/consumer)
set_tests_properties(Install.FindPackageAndPkgConfig PROPERTIES TIMEOUT 300)
