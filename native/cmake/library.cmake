# Lyrics text decoding: the gb18030 tables (the WHATWG index files in third_party/whatwg-encoding)
# are turned into C++ at build time, so the decoder always matches the copied data.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(gb18030_data ${PROJECT_SOURCE_DIR}/third_party/whatwg-encoding)
set(gb18030_out ${CMAKE_CURRENT_BINARY_DIR}/generated/library/gb18030_index.cpp)
add_custom_command(
  OUTPUT ${gb18030_out}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated/library
  COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/tools/gen-gb18030-table
          ${gb18030_data}/index-gb18030.txt ${gb18030_data}/index-gb18030-ranges.txt ${gb18030_out}
  DEPENDS ${PROJECT_SOURCE_DIR}/tools/gen-gb18030-table
          ${gb18030_data}/index-gb18030.txt ${gb18030_data}/index-gb18030-ranges.txt
  COMMENT "Generating the gb18030 decoder tables"
  VERBATIM)
target_sources(moravel_core PRIVATE ${gb18030_out})
