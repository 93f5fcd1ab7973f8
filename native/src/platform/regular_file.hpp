// Reading a file named on disk: without blocking, only a regular file, and within a size bound.
//
// A FIFO or a device named like a stem, a lyrics file or a stored record would otherwise hang the
// reader (open() of a FIFO waits for a writer) or feed it without end (a link to /dev/zero). So
// every file the program reads by name is opened with O_NONBLOCK, checked to be a regular file
// on the opened descriptor (no race with a swap after a check by name), and read up to a bound
// that suits its kind.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "platform/process.hpp"  // UniqueFd

namespace moravel {

struct FileReadFailure {
  enum class Kind {
    System,      // `os_error` says why (a missing file, no access, a folder: EISDIR)
    NotRegular,  // a FIFO, a device or a socket
    TooLarge,    // more than the bound
  };
  Kind kind = Kind::System;
  int os_error = 0;
};

// The file opened for reading (blocking mode restored), when it is a regular file.
std::expected<UniqueFd, FileReadFailure> open_regular_file(const std::filesystem::path& path);

// The whole of a regular file of at most `limit` bytes.
std::expected<std::string, FileReadFailure> read_regular_file(const std::filesystem::path& path,
                                                              std::size_t limit);

}  // namespace moravel
