# The release archive (CPack, .tar.gz): one folder moravel-<version>-linux-x86_64 holding the
# player, the rack plug-in bundles and the stand-in conversion service beside it, and the first
# install script. `cpack --config build/<preset>/CPackConfig.cmake` makes it in build/<preset>/release;
# tools/release/sign signs it with minisign and writes the update manifest.
install(PROGRAMS "$<TARGET_FILE:nabric_music_player>" DESTINATION .)
# The archive's player carries no debug information (the build tree's keeps it).
install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/nabric_music_player\" COMMAND_ERROR_IS_FATAL ANY)")
install(PROGRAMS "${PROJECT_SOURCE_DIR}/tools/release/install.sh" DESTINATION .)
install(DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/rvc-sidecar/" DESTINATION rvc-sidecar)
if(EXISTS "${PROJECT_SOURCE_DIR}/plugins/moravel-vocal-vst3/CMakeLists.txt")
  install(DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/plugins/" DESTINATION plugins USE_SOURCE_PERMISSIONS)
endif()

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME moravel)
set(CPACK_PACKAGE_VENDOR Nabric)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_FILE_NAME "moravel-${PROJECT_VERSION}-linux-x86_64")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/release")
set(CPACK_OUTPUT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackConfig.cmake")
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE "${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake")
include(CPack)
