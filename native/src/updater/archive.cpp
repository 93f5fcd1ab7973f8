/*
 * Unpacks a gzip-compressed tar through libarchive and returns the single top folder it contained.
 * Each entry's name and link target are checked, then rewritten to absolute paths under the
 * canonical root before the entry is written. Symbolic links are checked twice, by their text when
 * read and by where they lead once everything is on disk. The first failure ends the run with a
 * message, and what was already written stays in `into`.
 */
#include "updater/archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace moravel::updater {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kOneFolder = "更新包内容无效：包中应只有一个文件夹";

struct ReadFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteFree {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string error_of(archive* a) {
  const char* text = archive_error_string(a);
  return text != nullptr ? text : "unknown error";
}

// An entry's name as a relative path without "." and ".." components (none for a name that has
// a ".." component, is absolute or is empty).
std::optional<fs::path> relative_name(const char* name) {
  if (name == nullptr) return std::nullopt;
  fs::path given(name);
  if (given.is_absolute()) return std::nullopt;
  fs::path out;
  // "./app/./bin" becomes "app/bin", "app/../x" is refused, and "." alone leaves nothing and so
  // gives no name.
  for (const fs::path& part : given) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    out /= part;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Compares text only, so callers pass normalised or resolved paths. Seen from /r/app, /r/app/x is
// "x" and passes, while /r/lib is "../lib" and does not. An empty result means that the two cannot
// be related.
bool inside(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

bool is_or_inside(const fs::path& path, const fs::path& folder) { return path == folder || inside(path, folder); }

}  // namespace

std::expected<fs::path, std::string> unpack_release_archive(const fs::path& archive_file, const fs::path& into) {
  auto fail = [](std::string text) { return std::unexpected(std::move(text)); };
  std::error_code ec;
  // Without links on the way, the checks below compare real places.
  const fs::path root = fs::canonical(into, ec);
  if (ec) return fail(fmt::format("解压更新包失败: {}", ec.message()));

  std::unique_ptr<archive, ReadFree> in(archive_read_new());
  std::unique_ptr<archive, WriteFree> out(archive_write_disk_new());
  if (!in || !out) return fail(std::string("解压更新包失败: out of memory"));
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_filename(in.get(), archive_file.c_str(), 64 * 1024) != ARCHIVE_OK) {
    return fail(fmt::format("解压更新包失败: {}", error_of(in.get())));
  }
  // Without ARCHIVE_EXTRACT_PERM the modes are applied under the umask and set-id bits dropped;
  // the owner is never restored.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  std::optional<fs::path> top;
  std::set<fs::path> files;     // regular files unpacked so far, relative to root
  std::vector<fs::path> links;  // symbolic links, checked once everything is in place
  archive_entry* entry = nullptr;
  while (true) {
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    // libarchive's codes fall as severity rises, so warnings pass here and failures do not.
    if (r < ARCHIVE_WARN) return fail(fmt::format("解压更新包失败: {}", error_of(in.get())));
    const char* raw_name = archive_entry_pathname(entry);
    // Copied because the entry's path is replaced further down, while messages should show the
    // name from the archive.
    const std::string shown = raw_name != nullptr ? raw_name : "";
    auto name = relative_name(raw_name);
    if (!name) return fail(fmt::format("更新包内容无效：{} 不在包的文件夹内，已拒绝安装", shown));
    // The first entry sets the folder: after "app/a", an entry "lib/b" is refused.
    if (!top) top = *name->begin();
    if (*name->begin() != *top) {
      return fail(std::string(kOneFolder));
    }
    const auto type = archive_entry_filetype(entry);
    // Tested before the type, since a hard link entry may also carry the type of a regular file.
    // Its target must be a regular file already unpacked, which rules out links and outside files.
    if (const char* hardlink = archive_entry_hardlink(entry); hardlink != nullptr) {
      auto target = relative_name(hardlink);
      if (!target || !files.contains(*target)) {
        return fail(fmt::format("更新包内容无效：硬链接 {} 指向包中此前没有的文件 {}，已拒绝安装", shown, hardlink));
      }
      // Made absolute because the disk writer would otherwise resolve it against the process's
      // current folder.
      archive_entry_set_hardlink(entry, (root / *target).c_str());
      files.insert(*name);
    } else if (type == AE_IFLNK) {
      const char* to = archive_entry_symlink(entry);
      fs::path target = to != nullptr ? fs::path(to) : fs::path();
      // The target counts from the link's own folder. For app/bin/x, "../lib/y" gives app/lib/y
      // and passes; "../../etc" gives etc and is refused.
      if (target.empty() || target.is_absolute() ||
          !is_or_inside((name->parent_path() / target).lexically_normal(), *top)) {
        return fail(fmt::format("更新包内容无效：链接 {} 指向版本文件夹之外（{}），已拒绝安装", shown, target.string()));
      }
      links.push_back(root / *name);
      // The name no longer stands for a regular file, so a later hard link may not use it as its
      // target.
      files.erase(*name);
    } else if (type == AE_IFREG) {
      files.insert(*name);
    } else if (type == AE_IFDIR) {
      files.erase(*name);
    } else {
      return fail(fmt::format("更新包内容无效：{} 是设备文件、管道或其他特殊文件，已拒绝安装", shown));
    }
    archive_entry_set_pathname(entry, (root / *name).c_str());
    // Keeps the nine permission bits alone: 04755 becomes 0755.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0777);
    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN) {
      return fail(fmt::format("解压更新包失败: {}: {}", shown, error_of(out.get())));
    }
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      while ((r = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_OK) {
          return fail(fmt::format("解压更新包失败: {}: {}", shown, error_of(out.get())));
        }
      }
      // The loop also ends on a read error, for example in a truncated archive; only the
      // end-of-data code means that the entry is complete.
      if (r != ARCHIVE_EOF) return fail(fmt::format("解压更新包失败: {}", error_of(in.get())));
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) {
      return fail(fmt::format("解压更新包失败: {}: {}", shown, error_of(out.get())));
    }
  }
  // Closed explicitly because libarchive applies postponed attributes, such as folder times, at
  // this point, and freeing alone would hide an error.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return fail(fmt::format("解压更新包失败: {}", error_of(out.get())));
  // Refuses an empty archive and one whose only top entry is a file or a link; symlink_status does
  // not follow the link.
  if (!top || !fs::is_directory(fs::symlink_status(root / *top, ec))) {
    return fail(std::string(kOneFolder));
  }
  // A link may lead through another one; where it really ends must still be inside.
  const fs::path folder = root / *top;
  for (const fs::path& link : links) {
    if (!fs::is_symlink(fs::symlink_status(link, ec))) continue;  // replaced by a later entry of that name
    fs::path target = fs::read_symlink(link, ec);
    // weakly_canonical resolves the part of the path that exists, so a link to a missing file can
    // be judged too. A failure of either call refuses the archive.
    fs::path resolved = ec ? fs::path() : fs::weakly_canonical(link.parent_path() / target, ec);
    if (ec || !is_or_inside(resolved, folder)) {
      return fail(fmt::format("更新包内容无效：链接 {} 指向版本文件夹之外，已拒绝安装",
                              link.lexically_relative(root).string()));
    }
  }
  return folder;
}

}  // namespace moravel::updater
