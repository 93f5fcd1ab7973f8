# DPF, the plug-in wrapper, from Debian's dpf-source: copied into the build tree and patched there by
# the files of ../patches (applied in name order with `patch -p1`). /usr/share/dpf is never touched.
# The copy is made again whenever a patch changes.

set(MORAVEL_DPF_SOURCE "/usr/share/dpf" CACHE PATH "Pristine DPF sources (Debian package dpf-source)")
set(MORAVEL_DPF_DIR "${CMAKE_CURRENT_BINARY_DIR}/dpf")

if(NOT EXISTS "${MORAVEL_DPF_SOURCE}/distrho/DistrhoPlugin.hpp")
  message(FATAL_ERROR "DPF not found in ${MORAVEL_DPF_SOURCE}: install dpf-source (tools/install-deps)")
endif()
find_program(MORAVEL_PATCH_PROGRAM patch REQUIRED)

file(GLOB moravel_dpf_patches "${CMAKE_CURRENT_SOURCE_DIR}/patches/*.patch")
list(SORT moravel_dpf_patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${moravel_dpf_patches})

# The stamp names the pristine version and every patch's hash: the copy is reused only when it matches.
file(READ "${MORAVEL_DPF_SOURCE}/distrho/DistrhoInfo.hpp" moravel_dpf_info)
string(SHA256 moravel_dpf_stamp "${moravel_dpf_info}")
foreach(p ${moravel_dpf_patches})
  file(SHA256 "${p}" h)
  string(APPEND moravel_dpf_stamp " ${h}")
endforeach()

set(moravel_dpf_stamp_file "${MORAVEL_DPF_DIR}/.moravel-patched")
set(moravel_dpf_old_stamp "")
if(EXISTS "${moravel_dpf_stamp_file}")
  file(READ "${moravel_dpf_stamp_file}" moravel_dpf_old_stamp)
endif()

if(NOT moravel_dpf_old_stamp STREQUAL moravel_dpf_stamp)
  file(REMOVE_RECURSE "${MORAVEL_DPF_DIR}")
  file(MAKE_DIRECTORY "${MORAVEL_DPF_DIR}/utils")
  file(COPY "${MORAVEL_DPF_SOURCE}/cmake" "${MORAVEL_DPF_SOURCE}/distrho" "${MORAVEL_DPF_SOURCE}/dgl"
       "${MORAVEL_DPF_SOURCE}/LICENSE" DESTINATION "${MORAVEL_DPF_DIR}")
  file(COPY "${MORAVEL_DPF_SOURCE}/utils/symbols" DESTINATION "${MORAVEL_DPF_DIR}/utils")
  foreach(p ${moravel_dpf_patches})
    execute_process(
      COMMAND "${MORAVEL_PATCH_PROGRAM}" -p1 --forward --batch --no-backup-if-mismatch -i "${p}"
      WORKING_DIRECTORY "${MORAVEL_DPF_DIR}"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "DPF patch ${p} does not apply:\n${out}")
    endif()
  endforeach()
  file(WRITE "${moravel_dpf_stamp_file}" "${moravel_dpf_stamp}")
  list(LENGTH moravel_dpf_patches n)
  message(STATUS "DPF copied to ${MORAVEL_DPF_DIR} and patched (${n} patches)")
endif()

set(DPF_ROOT_DIR "${MORAVEL_DPF_DIR}")
include("${MORAVEL_DPF_DIR}/cmake/DPF-plugin.cmake")
