# The desktop shell's generated sources: the interface files embedded in the program.
#
# moravel_embed_dist(<target> <dist folder> <name>) makes a static library <target> holding the
# files of <dist folder> (Brotli blob + table, by tools/embed-dist.mjs). The player embeds the
# interface's web/dist when it has been built, else the shell's small test interface; test
# builds of the player link the test interface explicitly.
find_program(MORAVEL_NODE node REQUIRED)
option(MORAVEL_WEB_BUILD "Build web/dist as a build step, again whenever its inputs change" OFF)

# The pages' content security policy takes its cloud hosts from the same endpoint settings as the
# native client (native/src/cloud/endpoints.cpp); the program hands them to the shell.
if(TARGET moravel_shell)
  target_link_libraries(moravel_shell PUBLIC PkgConfig::BROTLI)
endif()

# moravel_embed_dist(<target> <dist folder> <name> [BUILT_BY <stamp>]): with BUILT_BY the folder is
# the output of the build step that touches <stamp>, and is embedded again when that step ran.
function(moravel_embed_dist target dist name)
  cmake_parse_arguments(PARSE_ARGV 3 _embed "" "BUILT_BY" "")
  if(_embed_BUILT_BY)
    set(_files ${_embed_BUILT_BY})
  else()
    file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${dist}/*)
  endif()
  set(_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/${name}_assets.cpp)
  set(_blob ${CMAKE_CURRENT_BINARY_DIR}/generated/${name}_assets.bin)
  add_custom_command(
    OUTPUT ${_cpp} ${_blob}
    COMMAND ${MORAVEL_NODE} ${PROJECT_SOURCE_DIR}/tools/embed-dist.mjs
            --dist ${dist} --cpp ${_cpp} --blob ${_blob} --symbol moravel_ui_blob_${name}
    DEPENDS ${_files} ${PROJECT_SOURCE_DIR}/tools/embed-dist.mjs
    COMMENT "Embedding ${dist}"
    VERBATIM)
  add_library(${target} STATIC ${_cpp})
  target_link_libraries(${target} PUBLIC moravel_shell)
endfunction()

if(TARGET moravel_shell)
  set(MORAVEL_FIXTURE_DIST ${PROJECT_SOURCE_DIR}/native/tests/shell/fixture-dist)
  moravel_embed_dist(moravel_ui_fixture ${MORAVEL_FIXTURE_DIST} fixture)
  if(MORAVEL_WEB_BUILD)
    # The interface is built here, when one of its inputs changed since its last build.
    find_program(MORAVEL_NPM npm REQUIRED)
    set(_web ${PROJECT_SOURCE_DIR}/web)
    file(GLOB_RECURSE _web_inputs CONFIGURE_DEPENDS ${_web}/src/* ${_web}/build/* ${PROJECT_SOURCE_DIR}/public/*)
    list(APPEND _web_inputs ${_web}/index.html ${_web}/splashscreen.html ${_web}/package.json
         ${_web}/package-lock.json ${_web}/vite.config.ts ${_web}/tsconfig.json)
    set(_web_stamp ${CMAKE_CURRENT_BINARY_DIR}/generated/web-dist.stamp)
    add_custom_command(
      OUTPUT ${_web_stamp}
      COMMAND ${MORAVEL_NPM} run build
      COMMAND ${CMAKE_COMMAND} -E touch ${_web_stamp}
      WORKING_DIRECTORY ${_web}
      DEPENDS ${_web_inputs}
      COMMENT "Building the interface (web/dist)"
      VERBATIM USES_TERMINAL)
    moravel_embed_dist(moravel_ui ${_web}/dist web BUILT_BY ${_web_stamp})
  elseif(EXISTS ${PROJECT_SOURCE_DIR}/web/dist/index.html)
    moravel_embed_dist(moravel_ui ${PROJECT_SOURCE_DIR}/web/dist web)
  else()
    message(STATUS "web/dist is not built: the player embeds the shell's test interface")
    add_library(moravel_ui ALIAS moravel_ui_fixture)
  endif()
  # The program target is defined after this file: link it once the folder is done.
  cmake_language(DEFER CALL target_link_libraries nabric_music_player PRIVATE moravel_ui)
endif()

# Toast icons are looked up beside the native sources first (native/icons).
set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/main/system_toast.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  "MORAVEL_NATIVE_SOURCE_DIR=\"${CMAKE_CURRENT_SOURCE_DIR}\"")
