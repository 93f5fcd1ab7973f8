/*
 * Finds the plug-in bundles the player carries, copies them into the user and the common VST3
 * folder, and reports what is installed and whether its ring is in use. An install takes one
 * plug-in at a time: pick a source, keep an installed copy that is newer, else swap in a fresh
 * copy and compare the binaries. The user folder has to succeed, while the common folder may fail
 * as long as nothing was there before. The status is built per plug-in and then folded into one
 * reply, which the install reuses with its own message. Nothing is cached between calls, so each
 * status reads the disk and the rings again.
 */
#include "rack/installer.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "library/unicode_text.hpp"
#include "core/file_io.hpp"
#include "moravel_vocal_ipc/shared_memory.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "records/json.hpp"
#include "records/text.hpp"

namespace moravel {

namespace {

constexpr std::string_view kArchFolder = "x86_64-linux";

// The audio hosts the messages name: the VST3 hosts of Linux, as the plug-in windows name them.
constexpr std::string_view kHosts = "REAPER、Bitwig Studio、Ardour";

// A variable set to the empty text counts as unset, so the callers go on to their default folder.
std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return fs::path(value);
}

// The extension is compared in lower case, so "X.SO" passes. The lambda takes unsigned char
// because std::tolower is undefined for negative values, which a plain char holds for bytes
// outside ASCII.
bool has_binary_extension(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext == ".so" || ext == ".vst3";
}

// Whether anything is at the path (a dangling symbolic link counts).
bool path_present(const fs::path& path) {
  // symlink_status looks at the link itself, not its target. A lookup that fails for another
  // reason, such as denied access, gives false as well.
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// moduleinfo.json is a few hundred bytes; a bundle's binary a few megabytes.
constexpr std::size_t kModuleInfoLimit = 1024 * 1024;
constexpr std::size_t kPluginBinaryLimit = 512 * 1024 * 1024;

std::optional<std::string> version_from(const fs::path& file) {
  auto text = read_file(file, kModuleInfoLimit);
  if (!text) return std::nullopt;
  auto json = parse_json(*text, {.duplicates = DuplicateKeys::LastWins});
  if (!json || !json->is_object()) return std::nullopt;
  auto it = json->find("Version");
  if (it == json->end() || !it->is_string()) return std::nullopt;
  // Trimmed before the empty check, so a version of blanks alone gives none instead of an empty
  // text.
  std::string version(trim_unicode_whitespace(it->get_ref<const std::string&>()));
  if (version.empty()) return std::nullopt;
  return version;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += "、";
    out += item;
  }
  return out;
}

// A sibling of `destination` for the work of one install; hosts skip it (it does not end in .vst3).
fs::path work_sibling(const fs::path& destination, std::string_view what) {
  // For "MoravelVocal.vst3", "installing" and process 4242 this gives
  // ".MoravelVocal.vst3-installing-4242". The process id keeps the work of two running players
  // apart.
  return destination.parent_path() / fmt::format(".{}-{}-{}", destination.filename().string(), what, ::getpid());
}

void remove_all_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
}

}  // namespace

// Built on the first call and kept for the whole run, so references to an entry stay valid. The
// order here decides the order of names in messages and which plug-in's path and sample rate the
// combined status takes first. RingKind::original has no entry.
const std::vector<RackPlugin>& rack_plugins() {
  static const std::vector<RackPlugin> plugins = {
      {RingKind::vocal, "Moravel人声", "MoravelVocal.vst3", "MoravelVocal.so", "Moravel人声.vst3"},
      {RingKind::accompaniment, "Moravel伴奏", "MoravelAccomp.vst3", "MoravelAccomp.so", "Moravel伴奏.vst3"},
  };
  return plugins;
}

// Without a home folder the result is relative to the current directory.
fs::path user_vst3_dir() {
  if (auto dir = env_path("MORAVEL_VST3_USER_DIR")) return *dir;
  if (auto home = paths::home_dir()) return *home / ".vst3";
  return fs::path(".vst3");
}

fs::path common_vst3_dir() {
  if (auto dir = env_path("MORAVEL_VST3_SYSTEM_DIR")) return *dir;
  return fs::path("/usr/local/lib/vst3");
}

// Links are followed here, so a link to a bundle counts. A file is judged by its extension alone;
// a folder needs at least one entry with a binary extension in its architecture folder, whatever
// that entry's name.
bool is_usable_bundle(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return false;
  if (fs::is_regular_file(status)) return has_binary_extension(path);
  if (!fs::is_directory(status)) return false;
  // When the folder can't be opened, the iterator starts at its end and the loop is skipped, so a
  // bundle for another platform gives false.
  for (const auto& entry : fs::directory_iterator(path / "Contents" / kArchFolder, ec)) {
    if (has_binary_extension(entry.path())) return true;
  }
  return false;
}

// The loops go by group, then name, then root. A bundle under its present name in the last root of
// a group therefore wins over one under its old name in the first root, and the development roots
// are tried only after both names failed in the shipped ones. A bundle found under the old name is
// still installed under bundle_name.
std::optional<fs::path> find_source_bundle(const RackPlugin& plugin) {
  std::vector<fs::path> roots;
  if (auto exe = paths::executable_dir()) {
    roots = {*exe / "resources" / "plugins", *exe / "plugins", *exe / "../../../resources/plugins"};
  }
  // Stays empty outside development builds, where the second group then adds no candidates.
  std::vector<fs::path> dev_roots;
#if MORAVEL_DEV_BUILD
  if (auto dir = env_path("MORAVEL_PLUGIN_BUNDLES_DIR")) {
    dev_roots = {*dir};
  } else {
#if defined(MORAVEL_RACK_PROJECT_PLUGINS) && defined(MORAVEL_RACK_BUILD_BUNDLES)
    // The project's resources/plugins folder, then the plug-in build's output folder.
    dev_roots = {fs::path(MORAVEL_RACK_PROJECT_PLUGINS), fs::path(MORAVEL_RACK_BUILD_BUNDLES)};
#endif
  }
#endif
  for (const auto* group : {&roots, &dev_roots}) {
    for (std::string_view name : {plugin.bundle_name, plugin.old_bundle_name}) {
      for (const fs::path& root : *group) {
        fs::path candidate = root / std::string(name);
        if (is_usable_bundle(candidate)) return candidate;
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> read_bundle_version(const fs::path& bundle) {
  std::error_code ec;
  if (!fs::is_directory(bundle, ec)) return std::nullopt;
  // A first file that exists but yields no version also falls through to the second place.
  if (auto v = version_from(bundle / "Contents" / "moduleinfo.json")) return v;
  return version_from(bundle / "Contents" / "Resources" / "moduleinfo.json");
}

// "v1.4.2-beta" loses its "v", is cut to "1.4.2" and gives {1, 4, 2}.
std::optional<std::vector<std::uint64_t>> parse_plugin_version(std::string_view text) {
  text = trim_unicode_whitespace(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));
  std::vector<std::uint64_t> numbers;
  for (;;) {
    const std::size_t dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    std::uint64_t n = 0;
    const auto [end, err] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
    // from_chars stops at the first character that is no digit, so the end check turns down "2a".
    // An overflow shows in err, and "1..2" fails on its empty piece.
    if (piece.empty() || err != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    numbers.push_back(n);
    if (dot == std::string_view::npos) return numbers;
    // A trailing dot leaves an empty text for the next round, which turns "1.2." down.
    text.remove_prefix(dot + 1);
  }
}

// "1.9" is older than "1.10" since 9 < 10, and "1.2" is older than "1.2.1" since the missing piece
// is 0. When either text has no numbers, two differing texts count as older in both directions, so
// this is no ordering to sort by.
bool version_is_older(std::string_view a, std::string_view b) {
  auto x = parse_plugin_version(a);
  auto y = parse_plugin_version(b);
  if (!x || !y) return trim_unicode_whitespace(a) != trim_unicode_whitespace(b);
  const std::size_t n = std::max(x->size(), y->size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t p = i < x->size() ? (*x)[i] : 0;
    const std::uint64_t q = i < y->size() ? (*y)[i] : 0;
    if (p != q) return p < q;
  }
  return false;
}

// An unknown version on either side gives false. The install relies on this: a destination that is
// absent or has no version is never kept as the newer one.
bool bundle_is_older(const fs::path& a, const fs::path& b) {
  auto x = read_bundle_version(a);
  auto y = read_bundle_version(b);
  return x && y && version_is_older(*x, *y);
}

// A path where nothing exists also gets the inner binary path, so the error of a later read names
// the file that was expected.
fs::path bundle_binary_path(const fs::path& bundle, const RackPlugin& plugin) {
  std::error_code ec;
  if (fs::is_regular_file(bundle, ec)) return bundle;
  return bundle / "Contents" / kArchFolder / plugin.binary_name;
}

// Calls itself for subfolders and stops at the first error, leaving what it has copied so far;
// replace_plugin_bundle removes that remainder. Files already in the destination that the source
// lacks are kept, so an exact copy needs an empty destination.
std::expected<void, std::string> copy_plugin_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // A missing source also takes this branch, and copy_file then reports the error.
  if (!fs::is_directory(source, ec)) {
    fs::create_directories(destination.parent_path(), ec);
    if (ec) return std::unexpected(fmt::format("创建目录失败: {}", ec.message()));
    fs::copy_file(source, destination, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("复制文件失败: {}", ec.message()));
    return {};
  }
  fs::create_directories(destination, ec);
  if (ec) return std::unexpected(fmt::format("创建插件目录失败: {}", ec.message()));
  fs::directory_iterator it(source, ec);
  if (ec) return std::unexpected(fmt::format("读取插件源目录失败: {}", ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(fmt::format("读取插件条目失败: {}", ec.message()));
    const fs::path target = destination / it->path().filename();
    // The type is read without following links, so only real folders are entered and a link back
    // to a parent can't make the recursion endless.
    const auto type = it->symlink_status(ec).type();
    if (ec) return std::unexpected(fmt::format("读取插件条目失败: {}", ec.message()));
    if (type == fs::file_type::directory) {
      if (auto copied = copy_plugin_tree(it->path(), target); !copied) return copied;
      continue;
    }
    fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    if (ec) return std::unexpected(fmt::format("复制插件文件失败: {}", ec.message()));
  }
  // An increment that fails turns the iterator into the end iterator and leaves the loop, so its
  // error has to be picked up here. Without this check a half-read folder would pass as a full
  // copy.
  if (ec) return std::unexpected(fmt::format("读取插件条目失败: {}", ec.message()));
  return {};
}

// Works in three stages: copy to one sibling, move the old bundle to another, rename the copy into
// place. Up to the first rename a failure has not touched the destination; after it, a failure
// tries to move the old bundle back.
std::expected<void, std::string> replace_plugin_bundle(const fs::path& destination, const fs::path& source) {
  std::error_code ec;
  fs::create_directories(destination.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("创建 VST3 目录失败: {}", ec.message()));

  // The whole copy first, beside the destination (the same file system, so the move is a rename).
  const fs::path incoming = work_sibling(destination, "installing");
  // A leftover of the same name would otherwise be merged into the new copy, since copying a tree
  // deletes nothing.
  remove_all_quietly(incoming);
  if (auto copied = copy_plugin_tree(source, incoming); !copied) {
    remove_all_quietly(incoming);
    return std::unexpected(fmt::format("复制插件到 {} 失败：{}。若宿主正在运行，请先完全退出后重试",
                                       path_text(destination), copied.error()));
  }

  // Then the old copy out of the way and the new one in; the old copy comes back when that fails.
  const fs::path previous = work_sibling(destination, "previous");
  const bool had_previous = path_present(destination);
  // A rename can't replace a folder that has content, so the old bundle must leave the name first.
  // The sibling it moves to is cleared for the same reason.
  if (had_previous) {
    remove_all_quietly(previous);
    fs::rename(destination, previous, ec);
    if (ec) {
      remove_all_quietly(incoming);
      return std::unexpected(fmt::format("无法替换插件 {}：{}。请先完全退出 {} 等宿主后重试", path_text(destination),
                                         ec.message(), kHosts));
    }
  }
  fs::rename(incoming, destination, ec);
  if (ec) {
    // The way back has its own error code, so the message below still gives the reason the new
    // copy could not move in.
    std::error_code restore;
    if (had_previous) fs::rename(previous, destination, restore);
    remove_all_quietly(incoming);
    return std::unexpected(fmt::format("复制插件到 {} 失败：{}。若宿主正在运行，请先完全退出后重试",
                                       path_text(destination), ec.message()));
  }
  // The old bundle goes only once the new one is in place. If the removal fails, the install still
  // counts as done.
  if (had_previous) remove_all_quietly(previous);
  return {};
}

// Reads both binaries whole and compares their bytes; the other files of the bundle are not looked
// at. For folders the path uses binary_name, so a binary of another name ends in a read error here
// even though is_usable_bundle accepts it.
std::expected<void, std::string> verify_binary_replaced(const fs::path& source, const fs::path& destination,
                                                        const RackPlugin& plugin) {
  const fs::path wanted = bundle_binary_path(source, plugin);
  const fs::path installed = bundle_binary_path(destination, plugin);
  auto a = read_file(wanted, kPluginBinaryLimit);
  if (!a) return std::unexpected(fmt::format("读取待安装插件 {} 失败：{}", path_text(wanted), a.error()));
  auto b = read_file(installed, kPluginBinaryLimit);
  if (!b) return std::unexpected(fmt::format("读取已安装插件 {} 失败：{}", path_text(installed), b.error()));
  if (*a != *b) {
    return std::unexpected(
        fmt::format("插件二进制未真正替换：{}。请完全退出音频宿主后重新一键安装", path_text(installed)));
  }
  return {};
}

void remove_path_quietly(const fs::path& path) {
  // The name test bounds what this recursive removal can hit. A path that ends in a slash has an
  // empty file name and is refused too.
  const std::string name = path.filename().string();
  if (!name.ends_with(".vst3") && name != "Moravel") return;
  if (path_present(path)) remove_all_quietly(path);
}

namespace {

// What is installed of one plug-in, and its live ring state.
VocalRackTrackStatus track_status(const RackPlugin& plugin) {
  VocalRackTrackStatus s;
  s.track = plugin.ring;
  s.display_name = plugin.display_name;
  s.bundle_name = plugin.bundle_name;

  const auto source = find_source_bundle(plugin);
  if (source) s.bundled_version = read_bundle_version(*source);
  // Only the present bundle name is looked up, so a copy installed under the old name doesn't
  // count as installed.
  const fs::path user = user_vst3_dir() / plugin.bundle_name;
  const fs::path system = common_vst3_dir() / plugin.bundle_name;
  s.user_installed = is_usable_bundle(user);
  if (s.user_installed) s.user_installed_version = read_bundle_version(user);
  s.system_installed = is_usable_bundle(system);
  if (s.system_installed) s.system_installed_version = read_bundle_version(system);
  s.installed = s.user_installed || s.system_installed;
  // The user folder's copy gives the path when both folders hold one.
  if (s.user_installed) {
    s.install_path = path_text(user);
  } else if (s.system_installed) {
    s.install_path = path_text(system);
  }

  // Due for an update when a copy is older than the bundle the player carries, or either version
  // is unknown; nothing installed is due exactly when there is something to install.
  auto outdated = [&](const std::optional<std::string>& installed) {
    return !installed || !s.bundled_version || version_is_older(*installed, *s.bundled_version);
  };
  // With 1.3 carried, 1.3 in the user folder and 1.2 in the common one, an update is due because
  // one old copy is enough. Without a source nothing could be installed, so no update is reported
  // however old the copy is.
  if (!s.installed) {
    s.needs_update = source.has_value();
  } else if (!source) {
    s.needs_update = false;
  } else if (s.user_installed) {
    s.needs_update = outdated(s.user_installed_version) || (s.system_installed && outdated(s.system_installed_version));
  } else {
    s.needs_update = outdated(s.system_installed_version);
  }

  // When the ring can't be opened, the live fields keep their starting values.
  if (auto ring = AudioRing::open(plugin.ring)) {
    const RingStatus r = ring->status();
    s.connected = r.connected;
    s.producer_alive = r.producer_alive;
    s.playing = r.playing;
    s.sample_rate = r.sample_rate;
    s.channels = r.channels;
  }
  return s;
}

// Most flags are true when one track has them, but all_installed needs every track. It starts as
// false for an empty list, which would otherwise count as fully installed.
VocalRackStatus rack_status_of(std::vector<VocalRackTrackStatus> tracks) {
  VocalRackStatus s;
  s.all_installed = !tracks.empty();
  for (const auto& t : tracks) {
    s.installed = s.installed || t.installed;
    s.all_installed = s.all_installed && t.installed;
    if (!s.install_path && t.install_path) s.install_path = t.install_path;
    s.update_required = s.update_required || t.needs_update;
    s.connected = s.connected || t.connected;
    s.producer_alive = s.producer_alive || t.producer_alive;
    s.playing = s.playing || t.playing;
    if (s.sample_rate == 0) s.sample_rate = t.sample_rate;
  }
  if (!s.install_path) s.install_path = path_text(user_vst3_dir());
  // The first plug-in with a source fills these fields, so they don't show that both bundles are
  // present.
  for (const RackPlugin& plugin : rack_plugins()) {
    if (auto source = find_source_bundle(plugin)) {
      s.bundled_plugin_present = true;
      s.bundled_plugin_path = path_text(*source);
      break;
    }
  }
  s.channels = 2;

  // The order of the cases matters. A plug-in that is absent but can be installed also has
  // needs_update set, so it is named here; the later cases see an absent plug-in only when it has
  // no source.
  if (s.update_required) {
    s.message = fmt::format("检测到插件缺失或版本较旧：{}。请关闭 DAW 后一键更新。",
                            joined(collect_outdated_rack_plugins(tracks)));
  } else if (!s.installed) {
    s.message = fmt::format("插件未安装，且安装包内未找到插件产物（共享内存如 {}）", vocal_ring_name);
  } else if (s.all_installed && s.connected) {
    s.message = "两路插件已安装，至少一路已连接。伴奏与原唱经「Moravel伴奏」同通道输出，与人声卡点对齐。";
  } else if (s.all_installed) {
    s.message = "两路已安装。请在 DAW【效果器】搜「Moravel人声」「Moravel伴奏」挂到音频轨插入（也可搜 Moravel）";
  } else {
    s.message = fmt::format("部分已安装，仍缺：{}。请再点一键安装。", joined(collect_missing_rack_plugins(tracks)));
  }
  // Moved last, because the messages above still read the list.
  s.tracks = std::move(tracks);
  return s;
}

}  // namespace

std::vector<VocalRackTrackStatus> build_rack_track_statuses() {
  std::vector<VocalRackTrackStatus> statuses;
  for (const RackPlugin& plugin : rack_plugins()) statuses.push_back(track_status(plugin));
  return statuses;
}

std::vector<std::string> collect_outdated_rack_plugins(const std::vector<VocalRackTrackStatus>& statuses) {
  std::vector<std::string> names;
  for (const auto& s : statuses) {
    if (s.needs_update) names.push_back(s.display_name);
  }
  return names;
}

// An absent plug-in with a source is in this list and in the outdated one.
std::vector<std::string> collect_missing_rack_plugins(const std::vector<VocalRackTrackStatus>& statuses) {
  std::vector<std::string> names;
  for (const auto& s : statuses) {
    if (!s.installed) names.push_back(s.display_name);
  }
  return names;
}

VocalRackStatus vocal_rack_status() { return rack_status_of(build_rack_track_statuses()); }

// Returns at the first hard failure. Plug-ins replaced before that stay replaced, and running it
// again copies them once more unless the installed copy is newer.
std::expected<VocalRackStatus, std::string> vocal_rack_install() {
  const fs::path user_dir = user_vst3_dir();
  const fs::path system_dir = common_vst3_dir();
  // The only bundle of older packages left behind in these folders.
  remove_path_quietly(user_dir / "MoravelOriginal.vst3");
  remove_path_quietly(system_dir / "MoravelOriginal.vst3");

  std::vector<std::string> installed;
  std::vector<std::string> missing;
  std::vector<std::string> system_copies;
  for (const RackPlugin& plugin : rack_plugins()) {
    const auto source = find_source_bundle(plugin);
    // One plug-in without a source doesn't stop the other; it is named at the end of the message.
    if (!source) {
      missing.emplace_back(plugin.display_name);
      continue;
    }
    const fs::path user = user_dir / plugin.bundle_name;
    // With 1.3 carried and 1.4 installed the local copy stays, yet it enters the list so the
    // result still counts as a success. Equal versions are copied again, which also repairs a
    // damaged copy.
    if (bundle_is_older(*source, user)) {
      installed.push_back(fmt::format("{}（保留本机更高版本）", plugin.display_name));
    } else {
      if (auto replaced = replace_plugin_bundle(user, *source); !replaced) return std::unexpected(replaced.error());
      if (auto same = verify_binary_replaced(*source, user, plugin); !same) return std::unexpected(same.error());
      installed.push_back(fmt::format("{} ({})", plugin.display_name, plugin.bundle_name));
    }

    const fs::path system = system_dir / plugin.bundle_name;
    // Noted before the replacement because it decides what a failure means. An old copy that can't
    // be replaced is an error, as hosts could still load it; a folder that held none is passed
    // over, and the user folder's copy serves.
    const bool existed = path_present(system);
    if (existed && bundle_is_older(*source, system)) continue;
    if (auto replaced = replace_plugin_bundle(system, *source); replaced) {
      if (auto same = verify_binary_replaced(*source, system, plugin); !same) return std::unexpected(same.error());
      system_copies.push_back(path_text(system));
    } else if (existed) {
      return std::unexpected(fmt::format(
          "系统插件目录中的旧版本未能删除：{}。请退出音频宿主，并以管理员权限重新打开Moravel后安装", replaced.error()));
    }
  }

  // Reached with an empty list only when no plug-in had a source, since each one with a source
  // either adds an entry or returns an error.
  if (installed.empty()) {
    return std::unexpected(std::string(
        "未找到可安装的机架插件。请先编译 plugins/moravel-vocal-vst3（package_vst3 产出 MoravelVocal/Accomp.vst3），"
        "或将 bundle 放到 native/resources/plugins/"));
  }
  // Read again after the copying, so versions and paths describe the new state; only the message
  // is replaced.
  VocalRackStatus status = vocal_rack_status();
  status.message = fmt::format("已安装：{}。列表显示「Moravel人声」「Moravel伴奏」（伴奏与原唱同通道混音）。", joined(installed));
  if (!missing.empty()) status.message += fmt::format(" 缺失：{}。", joined(missing));
  if (!system_copies.empty()) status.message += " 另已复制到系统目录。";
  status.message += fmt::format(
      " 请在 {} 等音频宿主中确认 VST3 路径含「{}」→ 重新扫描插件 →【效果器】搜「Moravel」。人声与伴奏同源卡点对齐；"
      "绝对延迟仍含 DAW 缓冲。",
      kHosts, path_text(user_dir));
  return status;
}

std::expected<void, std::string> vocal_rack_open_dir() {
  const fs::path dir = user_vst3_dir();
  std::error_code ec;
  // Created first, so the file manager has a folder to show even before any install.
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(fmt::format("创建插件目录失败: {}", ec.message()));
  if (auto opened = open_in_file_manager(dir); !opened) {
    return std::unexpected(fmt::format("打开目录失败: {}", opened.error()));
  }
  return {};
}

}  // namespace moravel
