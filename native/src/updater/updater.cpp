#include "updater/updater.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "cloud/endpoints.hpp"
#include "cloud/guards.hpp"
#include "platform/http/http.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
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

constexpr std::string_view kStaging = ".staging";
constexpr std::string_view kRuntimeFolder = "rvc-runtime";

fs::path expand_home(std::string_view text) {
  if (text == "~" || text.starts_with("~/")) {
    if (auto home = paths::home_dir()) return *home / std::string(text.substr(text.size() > 1 ? 2 : 1));
  }
  return fs::path(std::string(text));
}

std::string http_failure_text(const http::Failure& f) {
  return f.status != 0 ? http::status_text(f.status) : f.description;
}

fs::path canonical_or_self(const fs::path& p) {
  std::error_code ec;
  auto c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal() : c;
}

bool is_under(const fs::path& path, const fs::path& folder) {
  auto rel = path.lexically_relative(folder);
  return !rel.empty() && *rel.begin() != "..";
}

std::optional<fs::path> build_tree_of(const fs::path& executable) {
  std::error_code ec;
  for (fs::path dir = executable.parent_path(); !dir.empty(); dir = dir.parent_path()) {
    if (fs::exists(dir / "CMakeCache.txt", ec)) return dir;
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
    if (dir == at.running_dir || dir == current) continue;
    remove_quietly(entry.path());
  }
  std::error_code ignored;
  fs::remove(at.root / ".current.new", ignored);
}

std::expected<fs::path, std::string> download_package(const UpdateOffer& offer, const fs::path& staging,
                                                      const InstallObserver& observer) {
  auto checked = cloud::check_download_url(offer.url);
  if (!checked) return std::unexpected(checked.error());
  auto client = http::make_client({.connect_timeout = std::chrono::seconds(10)});
  if (!client) return std::unexpected(fmt::format("下载更新包失败: {}", client.error()));
  fs::path part = staging / "package.tar.gz.part";
  int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("创建更新包文件失败: {}", std::strerror(errno)));
  std::uint16_t status = 0;
  std::string write_error;
  http::Request request;
  request.url = checked->text;
  auto result = http::stream(
      *client, request,
      {.head_timeout = std::chrono::seconds(30), .idle_timeout = std::chrono::seconds(60)},
      [&](const http::StreamHead& head) {
        status = head.status;
        if (head.status < 200 || head.status >= 300) return false;
        std::optional<std::uint64_t> length = head.content_length;
        if (observer.on_started) observer.on_started(length);
        return true;
      },
      [&](std::string_view block) {
        size_t done = 0;
        while (done < block.size()) {
          ssize_t n = ::write(fd, block.data() + done, block.size() - done);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) {
            write_error = std::strerror(errno);
            return false;
          }
          done += static_cast<size_t>(n);
        }
        if (observer.on_progress) observer.on_progress(block.size());
        return true;
      });
  bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!result) return std::unexpected(fmt::format("下载更新包失败: {}", http_failure_text(result.error())));
  if (status < 200 || status >= 300) {
    return std::unexpected(fmt::format("下载更新包失败: HTTP {}", http::status_text(status)));
  }
  if (!write_error.empty() || !synced) {
    return std::unexpected(fmt::format("写入更新包失败: {}", write_error.empty() ? "fsync" : write_error));
  }
  fs::path whole = staging / "package.tar.gz";
  std::error_code ec;
  fs::rename(part, whole, ec);
  if (ec) return std::unexpected(fmt::format("写入更新包失败: {}", ec.message()));
  return whole;
}

std::expected<void, std::string> verify_package(const UpdateSettings& settings, const UpdateOffer& accepted,
                                                const fs::path& package) {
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
  auto newer = compare_versions(facts->version, settings.current_version);
  if (!newer || *newer <= 0) {
    return std::unexpected(fmt::format("更新包的版本 {} 不比当前版本 {} 新，已拒绝安装", facts->version,
                                       settings.current_version));
  }
  if (compare_versions(facts->version, accepted.version) != std::strong_ordering::equal) {
    return std::unexpected(fmt::format("更新包的签名版本 {} 与所选的更新 {} 不符，已拒绝安装", facts->version,
                                       accepted.version));
  }
  return {};
}

// Unpacks the archive under staging and moves its one top folder to versions/<version>.
std::expected<fs::path, std::string> unpack_package(const InstallLocation& at, const fs::path& package,
                                                    const std::string& version) {
  fs::path unpack = at.root / kStaging / "unpack";
  std::error_code ec;
  fs::create_directories(unpack, ec);
  if (ec) return std::unexpected(fmt::format("解压更新包失败: {}", ec.message()));
  auto ran = run_to_end({.program = "tar",
                         .args = {"--extract", "--gzip", "--no-same-owner", "--file", package.string(),
                                  "--directory", unpack.string()},
                         .stderr_to = Stdio::pipe()},
                        std::chrono::minutes(5));
  if (!ran) return std::unexpected(fmt::format("解压更新包失败: {}", ran.error()));
  if (!ran->status.success()) {
    return std::unexpected(fmt::format("解压更新包失败: tar {}: {}", ran->status.describe(), ran->stderr_text));
  }
  std::vector<fs::path> tops;
  for (const auto& entry : fs::directory_iterator(unpack, ec)) tops.push_back(entry.path());
  if (tops.size() != 1 || !fs::is_directory(tops[0]) ||
      !fs::is_regular_file(tops[0] / kExecutableName) ||
      ::access((tops[0] / kExecutableName).c_str(), X_OK) != 0) {
    return std::unexpected(fmt::format("更新包内容无效：应只有一个文件夹，其中有 {}", kExecutableName));
  }
  fs::path target = at.root / "versions" / version;
  if (canonical_or_self(target) == at.running_dir) {
    return std::unexpected(fmt::format("更新包的版本 {} 正在运行", version));
  }
  remove_quietly(target);
  fs::rename(tops[0], target, ec);
  if (ec) return std::unexpected(fmt::format("安装更新失败: {}", ec.message()));
  // The conversion runtime is shared by the versions: the new one links to the install folder's.
  fs::path runtime_link = target / kRuntimeFolder;
  if (!fs::exists(fs::symlink_status(runtime_link, ec))) {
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
  if (fs::is_directory(own_status) && !fs::exists(shared, ec)) {
    fs::rename(own, shared, ec);
    if (ec) return std::unexpected(fmt::format("迁移本地转换运行时失败: {}", ec.message()));
    fs::create_directory_symlink(fs::path("..") / ".." / kRuntimeFolder, own, ec);
    if (ec) return std::unexpected(fmt::format("迁移本地转换运行时失败: {}", ec.message()));
  }
  fs::create_directories(shared, ec);
  return {};
}

std::expected<void, std::string> switch_current(const InstallLocation& at, const std::string& version) {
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
  if (!m.url || !m.signature) return std::nullopt;
  auto order = compare_versions(m.version, current_version);
  if (!order || *order <= 0) return std::nullopt;
  return UpdateOffer{m.version, std::string(current_version), m.date, m.notes, *m.url, *m.signature};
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
  auto reply = http::perform(*client, request);
  if (!reply) return std::unexpected(fmt::format("读取更新清单失败: {}", http_failure_text(reply.error())));
  if (reply->status != 200) return std::unexpected(fmt::format("读取更新清单失败: HTTP {}", http::status_text(reply->status)));
  auto manifest = parse_update_manifest(reply->body, settings.platform);
  if (!manifest) return std::unexpected(manifest.error());
  return offer_from_manifest(*manifest, settings.current_version);
}

std::expected<InstallLocation, std::string> locate_install(const fs::path& install_root, const fs::path& executable) {
  fs::path exe = canonical_or_self(executable);
  fs::path root = canonical_or_self(install_root);
  std::error_code ec;
  fs::path current = root / "current";
  if (exe.parent_path().parent_path() == root / "versions" && fs::is_symlink(fs::symlink_status(current, ec)) &&
      canonical_or_self(current) == exe.parent_path()) {
    return InstallLocation{root, exe.parent_path()};
  }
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
  auto newer = compare_versions(accepted.version, settings.current_version);
  if (!newer || *newer <= 0) {
    return std::unexpected(fmt::format("版本 {} 不比当前版本 {} 新，已拒绝安装", accepted.version,
                                       settings.current_version));
  }
  fs::path staging = at->root / kStaging;
  fs::path created;  // versions/<version> once this attempt made it
  auto fail = [&](std::string text) -> std::expected<fs::path, std::string> {
    remove_quietly(staging);
    if (!created.empty() && canonical_or_self(at->root / "current") != canonical_or_self(created)) {
      remove_quietly(created);
    }
    return std::unexpected(std::move(text));
  };

  if (auto s = step(observer, InstallStep::Prepare); !s) return fail(s.error());
  prepare_install_folder(*at);
  std::error_code ec;
  fs::create_directories(staging, ec);
  if (ec) return fail(fmt::format("准备更新目录失败: {}", ec.message()));

  if (auto s = step(observer, InstallStep::Download); !s) return fail(s.error());
  auto package = download_package(accepted, staging, observer);
  if (!package) return fail(package.error());
  if (observer.on_finished) observer.on_finished();

  if (auto s = step(observer, InstallStep::Verify); !s) return fail(s.error());
  if (auto v = verify_package(settings, accepted, *package); !v) return fail(v.error());

  if (auto s = step(observer, InstallStep::Unpack); !s) return fail(s.error());
  auto unpacked = unpack_package(*at, *package, accepted.version);
  if (!unpacked) return fail(unpacked.error());
  created = *unpacked;

  if (auto s = step(observer, InstallStep::Switch); !s) return fail(s.error());
  if (auto shared = share_runtime(*at); !shared) return fail(shared.error());
  if (auto switched = switch_current(*at, accepted.version); !switched) return fail(switched.error());
  remove_quietly(staging);
  return at->root / "current" / kExecutableName;
}

std::optional<fs::path> pending_restart_program() {
  std::lock_guard lock(restart_mutex());
  return restart_program();
}

void set_pending_restart_program(std::optional<fs::path> program) {
  std::lock_guard lock(restart_mutex());
  restart_program() = std::move(program);
}

}  // namespace moravel::updater
