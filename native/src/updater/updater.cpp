/*
 * Finds, downloads, verifies and installs a newer release in a folder that holds
 * versions/<version>, a `current` link to one of them and a shared runtime folder.
 * check_for_update turns the manifest into an offer; install_update takes an offer through
 * prepare, download, verify, unpack and switch, in that order and under the folder's lock, working
 * in .staging until the package has passed its signature check. The version in use changes with
 * one rename of `current`; an error reported before that clears the staging folder. The program to
 * restart is kept process-wide behind a mutex.
 */
#include "updater/updater.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "cloud/endpoints.hpp"
#include "cloud/guards.hpp"
#include "platform/http/http.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "updater/archive.hpp"
#include "updater/minisign.hpp"

#ifndef MORAVEL_UPDATER_PUBKEY
#define MORAVEL_UPDATER_PUBKEY ""
#endif
#ifndef MORAVEL_UPDATER_INSTALL_DIR
#define MORAVEL_UPDATER_INSTALL_DIR "~/.local/opt/moravel"
#endif

namespace moravel::updater {

namespace fs = std::filesystem;

namespace {

// Lies inside the install root so that a rename can move the unpacked folder to versions/, which
// works only within one file system.
constexpr std::string_view kStaging = ".staging";
constexpr std::string_view kRuntimeFolder = "rvc-runtime";

fs::path expand_home(std::string_view text) {
  if (text == "~" || text.starts_with("~/")) {
    // Drops "~/" with its slash: joining "/x" would replace the home folder, as an absolute path
    // does with the path operator. A lone "~" gives the home folder; "~name", or a missing home,
    // leaves the text as it is.
    if (auto home = paths::home_dir()) return *home / std::string(text.substr(text.size() > 1 ? 2 : 1));
  }
  return fs::path(std::string(text));
}

// Resolves links in the part of the path that exists, so that a folder reached through `current`
// and through versions/ compares equal. When that fails the path is only tidied as text.
fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

// Compares whole path parts, not letters: "/usr/bin/x" under "/usr" gives "bin/x", while "/usrx/a"
// gives "../usrx/a" and is outside. The folder itself gives "." and counts as under.
bool is_under(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

std::optional<fs::path> build_tree_of(const fs::path& executable) {
  std::error_code ec;
  for (fs::path dir = executable.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "CMakeCache.txt", ec)) return dir;
    // The root is its own parent, so without this stop the walk would not end.
    if (dir == dir.root_path()) break;
  }
  return std::nullopt;
}

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

std::expected<void, std::string> step(const InstallObserver& o, InstallStep s) {
  if (o.before_step) return o.before_step(s);
  return {};
}

// A rename is sure to last through a power loss only once its folder is flushed. Errors are
// ignored because the switch has already happened by then.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

// Clears what an earlier attempt left and every version that is neither running nor current.
void prepare_install_folder(const InstallLocation& at) {
  remove_quietly(at.root / kStaging);
  std::error_code ec;
  fs::path current = canonical_or_self(at.root / "current");
  for (const auto& entry : fs::directory_iterator(at.root / "versions", ec)) {
    fs::path dir = canonical_or_self(entry.path());
    // running_dir was found before the lock was taken, so an install finishing in between may have
    // moved `current` on; both folders are then kept.
    if (dir == at.running_dir || dir == current) continue;
    remove_quietly(entry.path());
  }
  std::error_code ignored;
  fs::remove(at.root / ".current.new", ignored);
}

std::string duration_text(std::chrono::seconds d) {
  if (d.count() >= 60 && d.count() % 60 == 0) return fmt::format("{} 分钟", d.count() / 60);
  return fmt::format("{} 秒", d.count());
}

// Downloads the package within the size the manifest announces (else the settings' cap) and the
// settings' deadline; a server that announces or sends more is refused at once.
std::expected<fs::path, std::string> download_package(const UpdateSettings& settings, const UpdateOffer& offer,
                                                      const fs::path& staging, const InstallObserver& observer) {
  const std::uint64_t cap = settings.max_package_bytes;
  if (offer.size && *offer.size > cap) {
    return std::unexpected(fmt::format("更新清单声明的更新包大小 {} 字节超过上限 {} 字节，已拒绝下载", *offer.size, cap));
  }
  const std::uint64_t limit = offer.size.value_or(cap);
  auto checked = cloud::check_download_url(offer.url);
  if (!checked) return std::unexpected(checked.error());
  const auto deadline = std::chrono::milliseconds(settings.download_deadline);
  auto client = http::make_client({.connect_timeout = std::min<std::chrono::milliseconds>(std::chrono::seconds(10), deadline),
                                   .total_timeout = deadline});
  if (!client) return std::unexpected(fmt::format("下载更新包失败: {}", client.error()));
  // Gets its final name only after the size checks, so package.tar.gz is a complete download.
  fs::path part = staging / "package.tar.gz.part";
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return std::unexpected(fmt::format("创建更新包文件失败: {}", std::strerror(errno)));
  std::uint16_t status = 0;
  std::optional<std::uint64_t> announced;  // the reply's Content-Length
  std::uint64_t received = 0;
  std::string refused;  // why this side ended the transfer
  std::string write_error;
  http::Request request;
  request.url = checked->text;
  const auto started = std::chrono::steady_clock::now();
  auto result = http::stream(
      *client, request,
      {.head_timeout = std::chrono::seconds(30), .idle_timeout = std::chrono::seconds(60)},
      [&](const http::StreamHead& head) {
        status = head.status;
        if (head.status < 200 || head.status >= 300) return false;
        announced = head.content_length;
        if (announced && offer.size && *announced != *offer.size) {
          refused = fmt::format("服务器声明的更新包大小 {} 字节与更新清单声明的 {} 字节不符，已拒绝下载", *announced,
                                *offer.size);
          return false;
        }
        // Matters when the offer has no size: otherwise the announced size equals the offered one,
        // which is within the cap.
        if (announced && *announced > cap) {
          refused = fmt::format("服务器声明的更新包大小 {} 字节超过上限 {} 字节，已拒绝下载", *announced, cap);
          return false;
        }
        if (observer.on_started) observer.on_started(announced ? announced : offer.size);
        return true;
      },
      [&](std::string_view block) {
        // received never passes limit, so the subtraction cannot wrap. With a limit of 100 and 90
        // received, a block of 11 is refused before a byte of it is written.
        if (block.size() > limit - received) {
          refused = offer.size ? fmt::format("服务器发送的数据超过更新清单声明的 {} 字节，已停止下载", limit)
                               : fmt::format("服务器发送的数据超过上限 {} 字节，已停止下载", limit);
          return false;
        }
        size_t done = 0;
        while (done < block.size()) {
          ssize_t n = ::write(fd.get(), block.data() + done, block.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            write_error = std::strerror(errno);
            return false;
          }
          done += static_cast<size_t>(n);
        }
        received += block.size();
        if (observer.on_progress) observer.on_progress(block.size());
        return true;
      });
  // Flushed before the rename below, so that the final name does not survive a crash with its data
  // missing. The result is kept until the causes that explain more have been looked at.
  bool synced = ::fsync(fd.get()) == 0;
  fd.reset();
  // This side's own reason comes before the transfer error, which would not tell the user which
  // size was wrong.
  if (!refused.empty()) return std::unexpected(refused);
  if (!result) {
    const http::Failure& f = result.error();
    // Several time limits apply to the transfer; the failure is described as the overall deadline
    // only when that much time has really passed.
    if (f.timed_out && std::chrono::steady_clock::now() - started >= deadline) {
      return std::unexpected(fmt::format("下载更新包超时：{}内未下载完，只收到 {} 字节", duration_text(settings.download_deadline),
                                         received));
    }
    if (f.stage == http::Stage::Send) return std::unexpected(fmt::format("下载更新包失败: {}", f.description));
    if (announced) {
      return std::unexpected(fmt::format("更新包下载不完整：连接在收到 {} 字节时中断，服务器声明 {} 字节（{}）", received,
                                         *announced, f.description));
    }
    return std::unexpected(fmt::format("更新包下载中断：连接在收到 {} 字节时中断（{}）", received, f.description));
  }
  if (status < 200 || status >= 300) {
    return std::unexpected(fmt::format("下载更新包失败: HTTP {}", http::status_text(status)));
  }
  if (!write_error.empty() || !synced) {
    return std::unexpected(fmt::format("写入更新包失败: {}", write_error.empty() ? "fsync" : write_error));
  }
  if (announced && received != *announced) {
    return std::unexpected(fmt::format("更新包下载不完整：收到 {} 字节，服务器声明 {} 字节", received, *announced));
  }
  if (offer.size && received != *offer.size) {
    return std::unexpected(fmt::format("更新包下载不完整：收到 {} 字节，更新清单声明 {} 字节", received, *offer.size));
  }
  fs::path whole = staging / "package.tar.gz";
  std::error_code ec;
  fs::rename(part, whole, ec);
  if (ec) return std::unexpected(fmt::format("写入更新包失败: {}", ec.message()));
  return whole;
}

// Checks the package's signature; answers the release it names.
std::expected<ReleaseFacts, std::string> verify_package(const UpdateSettings& settings, const UpdateOffer& accepted,
                                                        const fs::path& package) {
  // Key and signature are parsed before the digest is made, so a malformed text fails without
  // reading the whole package.
  auto key = parse_public_key(settings.public_key);
  if (!key) return std::unexpected(fmt::format("本程序的更新公钥无效，无法校验更新包（{}）", key.error()));
  auto signature = parse_signature(accepted.signature);
  if (!signature) return std::unexpected(fmt::format("更新包的{}", signature.error()));
  auto digest = digest_file(package);
  if (!digest) return std::unexpected(digest.error());
  auto comment = verify_signature(*key, *signature, *digest);
  if (!comment) return std::unexpected(comment.error());
  auto facts = parse_release_comment(*comment);
  if (!facts) return std::unexpected(facts.error());
  if (facts->platform != settings.platform) {
    return std::unexpected(fmt::format("更新包是 {} 平台的，本机需要 {}", facts->platform, settings.platform));
  }
  // A package of an older release still has a valid signature, so its version must be above the
  // running one: with 1.1.27 running, both 1.1.27 and 1.1.9 are refused.
  auto newer = compare_versions(facts->version, settings.current_version);
  if (!newer || *newer <= 0) {
    return std::unexpected(fmt::format("更新包的版本 {} 不比当前版本 {} 新，已拒绝安装", facts->version,
                                       settings.current_version));
  }
  // Compared as numbers, so "1.2" matches "1.2.0". An unreadable version gives an empty optional,
  // which differs from `equal` and is refused.
  if (compare_versions(facts->version, accepted.version) != std::strong_ordering::equal) {
    return std::unexpected(fmt::format("更新包的签名版本 {} 与所选的更新 {} 不符，已拒绝安装", facts->version,
                                       accepted.version));
  }
  return *facts;
}

// Unpacks the archive under staging and moves its one top folder to versions/<version>.
std::expected<fs::path, std::string> unpack_package(const InstallLocation& at, const fs::path& package,
                                                    const std::string& version) {
  fs::path unpack = at.root / kStaging / "unpack";
  std::error_code ec;
  fs::create_directories(unpack, ec);
  if (ec) return std::unexpected(fmt::format("解压更新包失败: {}", ec.message()));
  auto top = unpack_release_archive(package, unpack);
  if (!top) return std::unexpected(top.error());
  // The program itself, not a link to another one.
  struct stat program {};
  // lstat looks at the entry itself, so a link with the program's name fails the regular-file
  // test.
  if (::lstat((*top / kExecutableName).c_str(), &program) != 0 || !S_ISREG(program.st_mode) ||
      (program.st_mode & S_IXUSR) == 0) {
    return std::unexpected(fmt::format("更新包内容无效：{} 应是可执行的普通文件", kExecutableName));
  }
  fs::path target = at.root / "versions" / version;
  // Must come before the removal below, which would otherwise delete the folder this process runs
  // from.
  if (canonical_or_self(target) == at.running_dir) {
    return std::unexpected(fmt::format("更新包的版本 {} 正在运行", version));
  }
  // A folder of this version left by a broken attempt would make the rename fail, as rename does
  // not replace a non-empty folder.
  remove_quietly(target);
  fs::rename(*top, target, ec);
  if (ec) return std::unexpected(fmt::format("安装更新失败: {}", ec.message()));
  // The conversion runtime is shared by the versions: the new one links to the install folder's.
  fs::path runtime_link = target / kRuntimeFolder;
  // symlink_status sees a link even when its target does not exist yet, so a runtime or link that
  // the package brought is left in place.
  if (!fs::exists(fs::symlink_status(runtime_link, ec))) {
    // Relative to the link's own folder: versions/1.1.27/../../rvc-runtime is rvc-runtime in the
    // install root, and stays so if the root moves.
    fs::create_directory_symlink(fs::path("..") / ".." / kRuntimeFolder, runtime_link, ec);
    if (ec) return std::unexpected(fmt::format("安装更新失败: {}", ec.message()));
  }
  return target;
}

// Moves a conversion runtime kept inside the running version's folder to the shared place, so
// that it outlives the version; the running version keeps reaching it through a link.
std::expected<void, std::string> share_runtime(const InstallLocation& at) {
  std::error_code ec;
  fs::path shared = at.root / kRuntimeFolder;
  fs::path own = at.running_dir / kRuntimeFolder;
  auto own_status = fs::symlink_status(own, ec);
  // Only a real folder moves. Once it is a link, or a shared runtime exists, nothing is moved, so
  // a later install passes here without change.
  if (fs::is_directory(own_status) && !fs::exists(shared, ec)) {
    fs::rename(own, shared, ec);
    if (ec) return std::unexpected(fmt::format("迁移本地转换运行时失败: {}", ec.message()));
    fs::create_directory_symlink(fs::path("..") / ".." / kRuntimeFolder, own, ec);
    if (ec) return std::unexpected(fmt::format("迁移本地转换运行时失败: {}", ec.message()));
  }
  // Gives the versions' links a folder to lead to even when no runtime has been installed.
  fs::create_directories(shared, ec);
  return {};
}

std::expected<void, std::string> switch_current(const InstallLocation& at, const std::string& version) {
  // The new link is made under another name and renamed over `current`, which replaces a link in
  // one step: at any moment `current` names the old version or the new one. Removing and
  // recreating it would leave a gap without a program.
  fs::path temp = at.root / ".current.new";
  std::error_code ec;
  fs::remove(temp, ec);
  fs::create_directory_symlink(fs::path("versions") / version, temp, ec);
  if (ec) return std::unexpected(fmt::format("切换到新版本失败: {}", ec.message()));
  if (std::rename(temp.c_str(), (at.root / "current").c_str()) != 0) {
    std::string cause = std::strerror(errno);
    fs::remove(temp, ec);
    return std::unexpected(fmt::format("切换到新版本失败: {}", cause));
  }
  sync_folder(at.root);
  return {};
}

// The install folder's lock (flock on <root>/.install.lock, the file install.sh locks too), held
// while the answer lives; another holder means another install is at work.
std::expected<UniqueFd, std::string> lock_install_folder(const fs::path& root) {
  // O_CLOEXEC keeps a program started meanwhile from inheriting the descriptor and holding the
  // lock on; O_NOFOLLOW refuses a lock file that is a link. The file is not deleted afterwards,
  // since a newcomer could then lock a different file of the same name.
  UniqueFd fd(::open((root / kInstallLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return std::unexpected(fmt::format("准备更新目录失败: {}", std::strerror(errno)));
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) {
      return std::unexpected(fmt::format("另一个安装正在进行（{}），请等它完成后再更新", root.string()));
    }
    return std::unexpected(fmt::format("准备更新目录失败: {}", std::strerror(errno)));
  }
  return fd;
}

std::mutex& restart_mutex() {
  static std::mutex m;
  return m;
}
std::optional<fs::path>& restart_program() {
  static std::optional<fs::path> p;
  return p;
}

}  // namespace

UpdateSettings build_update_settings() {
  UpdateSettings s;
  s.manifest_url = std::string(cloud::update_manifest_url());
  s.public_key = MORAVEL_UPDATER_PUBKEY;
  s.install_root = expand_home(MORAVEL_UPDATER_INSTALL_DIR);
#if MORAVEL_DEV_BUILD
  if (const char* dir = std::getenv("MORAVEL_DEV_UPDATE_INSTALL_DIR"); dir != nullptr && *dir != '\0') {
    s.install_root = fs::path(dir);
  }
#endif
  s.current_version = MORAVEL_APP_VERSION;
  return s;
}

std::optional<UpdateOffer> offer_from_manifest(const UpdateManifest& m, std::string_view current_version) {
  // No package for this platform, no newer version and versions that cannot be compared all mean
  // no offer, not an error.
  if (!m.url || !m.signature) return std::nullopt;
  auto order = compare_versions(m.version, current_version);
  if (!order || *order <= 0) return std::nullopt;
  return UpdateOffer{m.version, std::string(current_version), m.date, m.notes, *m.url, *m.signature, m.size};
}

std::expected<std::optional<UpdateOffer>, std::string> check_for_update(const UpdateSettings& settings,
                                                                        std::chrono::milliseconds timeout) {
  auto checked = cloud::check_download_url(settings.manifest_url);
  if (!checked) return std::unexpected(checked.error());
  auto client = http::make_client({.connect_timeout = std::min<std::chrono::milliseconds>(timeout, std::chrono::seconds(10)),
                                   .total_timeout = timeout});
  if (!client) return std::unexpected(fmt::format("读取更新清单失败: {}", client.error()));
  http::Request request;
  request.url = checked->text;
  std::string body;
  bool too_long = false;
  auto reply = http::stream(
      *client, request, {}, [](const http::StreamHead& head) { return head.status == 200; },
      [&](std::string_view block) {
        // body never grows past kMaxManifestBytes, so the subtraction cannot wrap; a block that
        // would pass it is dropped whole and ends the transfer.
        too_long = block.size() > kMaxManifestBytes - body.size();
        if (!too_long) body.append(block);
        return !too_long;
      });
  if (too_long) return std::unexpected(fmt::format("更新清单过大（超过 {} 字节），已拒绝读取", kMaxManifestBytes));
  if (!reply) return std::unexpected(fmt::format("读取更新清单失败: {}", reply.error().description));
  if (reply->head.status != 200) {
    return std::unexpected(fmt::format("读取更新清单失败: HTTP {}", http::status_text(reply->head.status)));
  }
  auto manifest = parse_update_manifest(body, settings.platform);
  if (!manifest) return std::unexpected(manifest.error());
  return offer_from_manifest(*manifest, settings.current_version);
}

std::expected<InstallLocation, std::string> locate_install(const fs::path& install_root, const fs::path& executable) {
  // For a program started through current/, the path resolves to versions/<version>/<program>, the
  // form tested below.
  fs::path exe = canonical_or_self(executable);
  fs::path root = canonical_or_self(install_root);
  std::error_code ec;
  fs::path current = root / "current";
  // Two levels up and no more: <root>/versions/1.1.27/<program> fits, a program deeper in that
  // folder does not.
  const bool in_versions = exe.parent_path().parent_path() == root / "versions";
  if (in_versions && fs::is_symlink(fs::symlink_status(current, ec))) {
    fs::path current_dir = canonical_or_self(current);
    if (current_dir == exe.parent_path()) return InstallLocation{root, exe.parent_path()};
    // An install has switched `current` since this program started.
    if (current_dir.parent_path() == root / "versions" && fs::is_directory(current_dir, ec)) {
      return std::unexpected(fmt::format("版本 {} 已安装，等待重启后生效；请先重启程序", current_dir.filename().string()));
    }
  }
  // From here on the install is refused in any case; what follows only picks the reason that helps
  // the user most.
  if (auto tree = build_tree_of(exe)) {
    return std::unexpected(fmt::format(
        "此程序是从构建目录 {} 运行的，不是从发布包安装的，无法自动安装更新；请用发布包安装后再更新",
        tree->string()));
  }
  if (is_under(exe, "/usr") && !is_under(exe, "/usr/local")) {
    return std::unexpected(fmt::format("此程序由系统软件包安装（{}），请用系统的软件包管理器更新", exe.string()));
  }
  return std::unexpected(fmt::format(
      "此程序（{}）不在更新安装目录 {} 中，不是从发布包安装的，无法自动安装更新；请用发布包安装后再更新",
      exe.string(), install_root.string()));
}

std::expected<fs::path, std::string> install_update(const UpdateSettings& settings, const UpdateOffer& accepted,
                                                    const fs::path& executable, const InstallObserver& observer) {
  auto at = locate_install(settings.install_root, executable);
  if (!at) return std::unexpected(at.error());
  // Tested on the offer's own text, before the lock and the download, to refuse early;
  // verify_package repeats the comparison with the signed version.
  if (!release_version(accepted.version)) {
    return std::unexpected(fmt::format("更新的版本号 {} 无效：版本号只能是以点分隔的数字，已拒绝安装", accepted.version));
  }
  auto newer = compare_versions(accepted.version, settings.current_version);
  if (!newer || *newer <= 0) {
    return std::unexpected(fmt::format("版本 {} 不比当前版本 {} 新，已拒绝安装", accepted.version,
                                       settings.current_version));
  }
  // Everything from here on is this install's alone.
  auto lock = lock_install_folder(at->root);
  if (!lock) return std::unexpected(lock.error());
  fs::path staging = at->root / kStaging;
  fs::path created;  // versions/<version> once this attempt made it
  // The staging folder goes in any case, the new version's folder unless `current` already leads
  // to it, as removing that would leave `current` pointing nowhere. The lock is still held
  // meanwhile.
  auto fail = [&](std::string text) -> std::expected<fs::path, std::string> {
    remove_quietly(staging);
    if (!created.empty() && canonical_or_self(at->root / "current") != canonical_or_self(created)) {
      remove_quietly(created);
    }
    return std::unexpected(std::move(text));
  };

  if (auto s = step(observer, InstallStep::Prepare); !s) return fail(s.error());
  // Needs the lock: without it this would wipe the staging folder of another install at work.
  prepare_install_folder(*at);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail(fmt::format("准备更新目录失败: {}", ec.message()));

  if (auto s = step(observer, InstallStep::Download); !s) return fail(s.error());
  auto package = download_package(settings, accepted, staging, observer);
  if (!package) return fail(package.error());
  // Marks the end of the download, not of the install: verifying, unpacking and switching still
  // follow.
  if (observer.on_finished) observer.on_finished();

  if (auto s = step(observer, InstallStep::Verify); !s) return fail(s.error());
  auto release = verify_package(settings, accepted, *package);
  if (!release) return fail(release.error());

  // The folder is named after the signed version, never after the manifest's text.
  if (auto s = step(observer, InstallStep::Unpack); !s) return fail(s.error());
  auto unpacked = unpack_package(*at, *package, release->version);
  if (!unpacked) return fail(unpacked.error());
  created = *unpacked;

  if (auto s = step(observer, InstallStep::Switch); !s) return fail(s.error());
  // Comes before the switch, so that the new version finds the shared runtime from its first
  // start. If the switch then fails, the running version still reaches a moved runtime through its
  // own link.
  if (auto shared = share_runtime(*at); !shared) return fail(shared.error());
  if (auto switched = switch_current(*at, release->version); !switched) return fail(switched.error());
  remove_quietly(staging);
  // Goes through `current` rather than versions/<version>, so a restart starts whichever version
  // the link names at that time.
  return at->root / "current" / kExecutableName;
}

// Answers a copy made under the lock, so the caller needs no lock to use it.
std::optional<fs::path> pending_restart_program() {
  std::lock_guard lock(restart_mutex());
  return restart_program();
}

void set_pending_restart_program(std::optional<fs::path> program) {
  std::lock_guard lock(restart_mutex());
  restart_program() = std::move(program);
}

}  // namespace moravel::updater
