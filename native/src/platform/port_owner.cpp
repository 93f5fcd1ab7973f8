/*
 * Tells whether a TCP port's listeners belong to a given process group by joining two views in
 * /proc: the socket tables give the inodes listening on the port, and the fd links of a process
 * show which inodes it holds. tcp_port_holder collects the inodes, then strikes out those held by
 * members of the group. An empty set at the end means the group accounts for all of them; one left
 * over gives Other, also when its holder's descriptors could not be read.
 */
#include "platform/port_owner.hpp"

#include <charconv>
#include <optional>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/regular_file.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProcTableLimit = 64 * 1024 * 1024;

// Whitespace-separated fields of one line.
std::vector<std::string_view> fields_of(std::string_view line) {
  // The pieces are views into line, so the text behind it must outlive them.
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// The inodes of the sockets in /proc/net/tcp or tcp6 that listen on `port` (state 0A).
void listening_inodes(const char* table, std::uint16_t port, std::set<std::uint64_t>& out) {
  auto text = read_regular_file(table, kProcTableLimit);
  // A table that cannot be read adds nothing, as with tcp6 on a system without IPv6.
  if (!text) return;
  std::string_view rest(*text);
  bool header = true;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (header) {
      header = false;
      continue;
    }
    const auto f = fields_of(line);
    // Field 1 is the local address, 3 the state and 9 the inode, counted from zero.
    if (f.size() < 10 || f[3] != "0A") continue;
    const auto colon = f[1].rfind(':');
    if (colon == std::string_view::npos) continue;
    unsigned local_port = 0;
    // The port is hexadecimal: 0100007F:1F90 is port 8080.
    const std::string_view hex = f[1].substr(colon + 1);
    if (std::from_chars(hex.data(), hex.data() + hex.size(), local_port, 16).ec != std::errc() || local_port != port)
      continue;
    std::uint64_t inode = 0;
    // Inode 0 belongs to no open socket and could not be matched to a descriptor.
    if (std::from_chars(f[9].data(), f[9].data() + f[9].size(), inode).ec == std::errc() && inode != 0)
      out.insert(inode);
  }
}

// The process group of a process, from /proc/<pid>/stat (the fifth field; the second, the
// command name in parentheses, may itself hold spaces and parentheses).
std::optional<pid_t> process_group(const fs::path& proc_entry) {
  auto stat = read_regular_file(proc_entry / "stat", 64 * 1024);
  if (!stat) return std::nullopt;
  // Counting starts after the last parenthesis, where the fields are state, parent and group. For
  // "42 (a b) c) S 1 40" they are S, 1 and 40, so the group is 40.
  const auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  const auto f = fields_of(std::string_view(*stat).substr(close + 1));
  if (f.size() < 3) return std::nullopt;
  long pgrp = 0;
  if (std::from_chars(f[2].data(), f[2].data() + f[2].size(), pgrp).ec != std::errc()) return std::nullopt;
  return static_cast<pid_t>(pgrp);
}

// Removes from `inodes` the sockets that the process holds open.
void drop_held_sockets(const fs::path& proc_entry, std::set<std::uint64_t>& inodes) {
  // If the fd folder cannot be opened, as for another user's process, nothing is removed. The scan
  // also stops once no inode is left to find.
  std::error_code ec;
  fs::directory_iterator it(proc_entry / "fd", ec);
  for (; !ec && it != fs::directory_iterator() && !inodes.empty(); it.increment(ec)) {
    // Kept apart from ec so that a descriptor closed during the scan skips one link and does not
    // end the loop.
    std::error_code link_ec;
    const std::string target = fs::read_symlink(it->path(), link_ec).native();
    constexpr std::string_view kSocket = "socket:[";
    if (link_ec || !target.starts_with(kSocket) || !target.ends_with(']')) continue;
    std::uint64_t inode = 0;
    // The number lies between the prefix and the closing bracket: socket:[12345] gives 12345.
    const char* first = target.data() + kSocket.size();
    if (std::from_chars(first, target.data() + target.size() - 1, inode).ec == std::errc()) inodes.erase(inode);
  }
}

}  // namespace

PortHolder tcp_port_holder(std::uint16_t port, pid_t pgid) {
  std::set<std::uint64_t> inodes;
  listening_inodes("/proc/net/tcp", port, inodes);
  // Both tables are needed: an IPv6 socket that also accepts IPv4 connections is listed in tcp6
  // alone.
  listening_inodes("/proc/net/tcp6", port, inodes);
  if (inodes.empty()) return PortHolder::Nobody;
  // The group's leader first (usually the listener itself), then the rest of the group.
  const fs::path leader = fs::path("/proc") / std::to_string(pgid);
  // The leader may have exited while its group lives on; its entry then gives no group and the
  // full scan below decides. If the leader holds all the sockets, that scan ends before its first
  // step.
  if (process_group(leader) == pgid) drop_held_sockets(leader, inodes);
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  for (; !ec && it != fs::directory_iterator() && !inodes.empty(); it.increment(ec)) {
    const std::string name = it->path().filename().native();
    // Process entries have purely numeric names; the rest of /proc is skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that vanished meanwhile has no group, which compares unequal to pgid, so it is
    // skipped too.
    if (it->path() == leader || process_group(it->path()) != pgid) continue;
    drop_held_sockets(it->path(), inodes);
  }
  return inodes.empty() ? PortHolder::Group : PortHolder::Other;
}

}  // namespace moravel
