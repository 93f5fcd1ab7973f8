# The updater: libsodium verifies the minisign signatures of update packages against the build's
# public key, libarchive unpacks them; the install folder is where a release archive is installed
# (native/src/updater).
#
#   MORAVEL_UPDATER_PUBKEY       base64 of the minisign public key file (152 characters). A
#                                development build defaults to the test key whose secret half the
#                                stand-in cloud signs with (tools/standin-cloud/update-key); a
#                                release build has none until one is given, and refuses installs.
#   MORAVEL_UPDATER_INSTALL_DIR  the install folder ("~/" is the user's home at run time).
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
target_link_libraries(moravel_core PUBLIC PkgConfig::SODIUM PkgConfig::LIBARCHIVE)

set(moravel_updater_test_pub "${PROJECT_SOURCE_DIR}/tools/standin-cloud/update-key/test.pub")
set(moravel_updater_default_key "")
if(MORAVEL_DEV_BUILD)
  execute_process(COMMAND base64 -w0 "${moravel_updater_test_pub}" OUTPUT_VARIABLE moravel_updater_default_key
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${moravel_updater_test_pub}")
endif()
set(MORAVEL_UPDATER_PUBKEY "${moravel_updater_default_key}" CACHE STRING
    "base64 of the minisign public key file that update packages are verified against")
set(MORAVEL_UPDATER_INSTALL_DIR "~/.local/opt/moravel" CACHE STRING "install folder of release archives")
if(MORAVEL_UPDATER_PUBKEY MATCHES "[^A-Za-z0-9+/=]")
  message(FATAL_ERROR "MORAVEL_UPDATER_PUBKEY must be base64 text")
endif()
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/updater/updater.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "MORAVEL_UPDATER_PUBKEY=\"${MORAVEL_UPDATER_PUBKEY}\""
  "MORAVEL_UPDATER_INSTALL_DIR=\"${MORAVEL_UPDATER_INSTALL_DIR}\"")
