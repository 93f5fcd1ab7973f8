# Embeds the Mozilla root certificates of Debian's ca-certificates into the player at build time.
# The HTTP layer hands exactly these roots to curl (CURLOPT_CAINFO_BLOB); the machine's own trust
# store is never consulted, so a locally added CA cannot vouch for the maker's cloud.
set(MORAVEL_MOZILLA_ROOTS_DIR "/usr/share/ca-certificates/mozilla" CACHE PATH
    "Folder of the Mozilla root certificates (Debian package ca-certificates)")
file(GLOB moravel_root_certs CONFIGURE_DEPENDS "${MORAVEL_MOZILLA_ROOTS_DIR}/*.crt")
if(NOT moravel_root_certs)
  message(FATAL_ERROR "No root certificates in ${MORAVEL_MOZILLA_ROOTS_DIR}: install ca-certificates")
endif()
list(SORT moravel_root_certs)

set(moravel_roots_pem "${CMAKE_CURRENT_BINARY_DIR}/generated/mozilla-roots.pem")
set(moravel_roots_asm "${CMAKE_CURRENT_BINARY_DIR}/generated/mozilla-roots.S")
# Concatenated at configure time; any change of a certificate file configures again.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${moravel_root_certs})
set(moravel_roots_text "")
foreach(cert ${moravel_root_certs})
  file(READ "${cert}" cert_text)
  string(APPEND moravel_roots_text "${cert_text}")
endforeach()
file(CONFIGURE OUTPUT "${moravel_roots_pem}" CONTENT "${moravel_roots_text}" @ONLY)
file(WRITE "${moravel_roots_asm}.in" [=[
    .section .rodata.moravel_roots, "a"
    .global moravel_embedded_roots_begin
    .global moravel_embedded_roots_end
moravel_embedded_roots_begin:
    .incbin "@moravel_roots_pem@"
moravel_embedded_roots_end:
    .byte 0
    .section .note.GNU-stack, "", @progbits
]=])
configure_file("${moravel_roots_asm}.in" "${moravel_roots_asm}" @ONLY)
set_source_files_properties("${moravel_roots_asm}" PROPERTIES OBJECT_DEPENDS "${moravel_roots_pem}")
enable_language(ASM)
target_sources(moravel_core PRIVATE "${moravel_roots_asm}")
