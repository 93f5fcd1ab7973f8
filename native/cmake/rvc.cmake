# The stand-in local conversion service (tools/rvc-sidecar) goes into rvc-sidecar/ beside the
# player, where the player looks for rvc_http_service.py.
set(MORAVEL_RVC_SIDECAR_SOURCE "${PROJECT_SOURCE_DIR}/tools/rvc-sidecar/rvc_http_service.py")
set(MORAVEL_RVC_SIDECAR_SCRIPT "${CMAKE_CURRENT_BINARY_DIR}/rvc-sidecar/rvc_http_service.py")
add_custom_command(
  OUTPUT "${MORAVEL_RVC_SIDECAR_SCRIPT}"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${CMAKE_CURRENT_BINARY_DIR}/rvc-sidecar"
  COMMAND ${CMAKE_COMMAND} -E copy "${MORAVEL_RVC_SIDECAR_SOURCE}" "${MORAVEL_RVC_SIDECAR_SCRIPT}"
  DEPENDS "${MORAVEL_RVC_SIDECAR_SOURCE}"
  COMMENT "Installing the stand-in conversion service beside the player")
add_custom_target(moravel_rvc_sidecar ALL DEPENDS "${MORAVEL_RVC_SIDECAR_SCRIPT}")
