# The rack plug-in bundles that the player installs.
#
# The installer looks for them beside the program first: the build copies both VST3 bundles of
# the plug-in build to "<program folder>/plugins", where an installed player carries them too.
# A development build also knows the project's native/resources/plugins folder and the plug-in
# build's own output folder (native/src/rack/installer.hpp).
set(MORAVEL_RACK_BUILD_BUNDLES "${PROJECT_BINARY_DIR}/plugins/moravel-vocal-vst3/bundles")
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/rack/installer.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "MORAVEL_RACK_PROJECT_PLUGINS=\"${CMAKE_CURRENT_SOURCE_DIR}/resources/plugins\""
  "MORAVEL_RACK_BUILD_BUNDLES=\"${MORAVEL_RACK_BUILD_BUNDLES}\"")

if(EXISTS "${PROJECT_SOURCE_DIR}/plugins/moravel-vocal-vst3/CMakeLists.txt")
  set(rack_plugins_dir "${CMAKE_CURRENT_BINARY_DIR}/plugins")
  set(rack_copy_commands)
  set(rack_copies)
  set(rack_inputs)
  foreach(bundle MoravelVocal MoravelAccomp)
    list(APPEND rack_copy_commands
      COMMAND ${CMAKE_COMMAND} -E rm -rf "${rack_plugins_dir}/${bundle}.vst3"
      COMMAND ${CMAKE_COMMAND} -E copy_directory "${MORAVEL_RACK_BUILD_BUNDLES}/${bundle}.vst3"
              "${rack_plugins_dir}/${bundle}.vst3")
    # The copies are new files (the copy does not keep the time stamps), so that a build with
    # nothing changed copies nothing.
    foreach(file "x86_64-linux/${bundle}.so" "moduleinfo.json" "Resources/moduleinfo.json")
      list(APPEND rack_copies "${rack_plugins_dir}/${bundle}.vst3/Contents/${file}")
      list(APPEND rack_inputs "${MORAVEL_RACK_BUILD_BUNDLES}/${bundle}.vst3/Contents/${file}")
    endforeach()
  endforeach()
  add_custom_command(OUTPUT ${rack_copies} ${rack_copy_commands}
    DEPENDS MoravelVocal-vst3 MoravelAccomp-vst3 ${rack_inputs}
    COMMENT "Copying the rack plug-in bundles beside the player"
    VERBATIM)
  add_custom_target(moravel_rack_bundles ALL DEPENDS ${rack_copies})
endif()
