// Unpacking a release archive (.tar.gz, read with libarchive).
//
// A package is trusted for its signature, but it is unpacked by a program that may run as root,
// so what it may create is narrow: regular files, folders, symbolic links whose target stays
// inside the archive's one top folder, and hard links to a file unpacked before them. Every
// entry lies in that top folder; set-user-id, set-group-id and sticky bits are dropped; nothing
// is written through a link. Device files, FIFOs, sockets and anything else refuse the package.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace moravel::updater {

// Unpacks `archive` into the folder `into` (which exists and is empty); answers the top folder.
// On failure what was unpacked stays in `into` for the caller to remove.
std::expected<std::filesystem::path, std::string> unpack_release_archive(const std::filesystem::path& archive,
                                                                         const std::filesystem::path& into);

}  // namespace moravel::updater
