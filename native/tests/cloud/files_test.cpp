// Local files the interface names: the allowed folders, image previews, the signed avatar upload
// and the download of remote images, against the stand-in's object storage.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cloud/guards.hpp"
#include "cloud/images.hpp"
#include "cloud/page_images.hpp"
#include "cloud/proxy.hpp"
#include "cloud/transfer.hpp"
#include "core/config_store.hpp"
#include "platform/picked_files.hpp"
#include "standin.hpp"

using namespace moravel;
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, size_t size, char fill = 'x') {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, fill);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class LocalFiles : public ::testing::Test {
 protected:
  test_support::TempHome home_;
  fs::path pictures() const { return home_.home() / "Pictures"; }
};

TEST_F(LocalFiles, AllowedFolders) {
  auto roots = cloud::allowed_local_roots();
  ASSERT_GE(roots.size(), 7u);
  EXPECT_EQ(roots[0], home_.home());
  EXPECT_EQ(roots[1], home_.home() / "Downloads");

  write_file(pictures() / "a.png", 10);
  write_file(home_.root() / "outside.png", 10);
  fs::create_symlink(home_.root() / "outside.png", pictures() / "link.png");
  fs::create_directories(pictures() / "album");

  struct Case {
    std::string path;
    const char* expected;  // null: accepted
  };
  const std::vector<Case> cases = {
      {"  " + (pictures() / "a.png").string() + " ", nullptr},
      {"", "路径无效"},
      {(pictures() / "album/../a.png").string(), "路径不允许包含上级目录"},
      {(pictures() / "missing.png").string(), "文件不存在或无法读取"},
      {(pictures() / "album").string(), "文件不存在或无法读取"},
      {(pictures() / "link.png").string(), "本地路径不在允许的目录范围内"},
      {(home_.root() / "outside.png").string(), "本地路径不在允许的目录范围内"},
  };
  for (const Case& c : cases) {
    auto r = cloud::resolve_allowed_file(c.path, roots);
    if (c.expected == nullptr) {
      ASSERT_TRUE(r) << c.path << ": " << r.error();
      EXPECT_EQ(*r, fs::canonical(pictures() / "a.png"));
    } else {
      ASSERT_FALSE(r) << c.path;
      EXPECT_EQ(r.error(), c.expected) << c.path;
    }
  }
  EXPECT_EQ(cloud::ensure_inside_allowed_roots(pictures() / "a.png", {}).error(), "未配置允许的本地目录");

  // A visited root that is missing is created (Downloads comes before Pictures).
  fs::remove_all(home_.home() / "Downloads");
  EXPECT_FALSE(cloud::ensure_inside_allowed_roots(home_.root() / "outside.png", {home_.home() / "Downloads", pictures()}));
  EXPECT_TRUE(fs::is_directory(home_.home() / "Downloads"));
}

// Of the cache root the guards allow only what the program keeps there, its sub-folders: a cache
// set to "/" or to a folder with other files must not open them to the pages.
TEST_F(LocalFiles, TheCacheRootWidensNothing) {
  const fs::path cache = home_.root() / "cache";
  write_file(cache / "cloud-music/7/cover.png", 10);
  write_file(cache / "loose.png", 10);
  write_file(home_.root() / "outside/secret.png", 10);
  fs::create_directories(cache / "remote-rvc");
  fs::remove(cache / "remote-rvc");
  fs::create_directory_symlink(home_.root() / "outside", cache / "remote-rvc");
  struct Case {
    std::string cache_path;
    fs::path file;
    const char* expected;  // null: accepted
  };
  const std::vector<Case> cases = {
      {cache.string(), cache / "cloud-music/7/cover.png", nullptr},
      {cache.string(), cache / "loose.png", "本地路径不在允许的目录范围内"},
      {cache.string(), cache / "remote-rvc/secret.png", "本地路径不在允许的目录范围内"},
      {"/", home_.root() / "outside/secret.png", "本地路径不在允许的目录范围内"},
      {home_.root().string(), home_.root() / "outside/secret.png", "本地路径不在允许的目录范围内"},
  };
  for (const Case& c : cases) {
    AppConfig config = default_app_config();
    config.cache_path = c.cache_path;
    ASSERT_TRUE(save_config(config));
    auto r = cloud::resolve_allowed_file(c.file.string(), cloud::allowed_local_roots());
    if (c.expected == nullptr) {
      EXPECT_TRUE(r) << c.file << ": " << r.error();
    } else {
      ASSERT_FALSE(r) << c.cache_path << " opens " << c.file;
      EXPECT_EQ(r.error(), c.expected);
    }
  }
  // Saving into the root itself is refused the same way.
  AppConfig config = default_app_config();
  config.cache_path = "/";
  ASSERT_TRUE(save_config(config));
  EXPECT_FALSE(cloud::ensure_inside_allowed_roots("/etc/moravel.png", cloud::save_target_roots()));
}

TEST_F(LocalFiles, PreviewDataUrls) {
  struct Case {
    std::string name;
    size_t size;
    std::string expected;  // a prefix of the data URL, or the error
  };
  const size_t limit = 10 * 1024 * 1024;
  const std::vector<Case> cases = {
      {"shot.PNG", 1, "data:image/png;base64,eA=="},
      {"photo.jpeg", 2, "data:image/jpeg;base64,eHg="},
      {"photo.Jpg", 3, "data:image/jpeg;base64,eHh4"},
      {"really-a-png.webp", 0, "data:image/webp;base64,"},
      {"exact.png", limit, "data:image/png;base64,eHh4"},
      {"over.png", limit + 1, "图片不能超过 10MB"},
      {"photo.jfif", 1, "头像仅支持 PNG、JPG 或 WebP 格式"},
      {".png", 1, "头像仅支持 PNG、JPG 或 WebP 格式"},
      {"noext", 1, "头像仅支持 PNG、JPG 或 WebP 格式"},
      {"trailing.", 1, "头像仅支持 PNG、JPG 或 WebP 格式"},
  };
  for (const Case& c : cases) {
    write_file(pictures() / c.name, c.size);
    auto r = cloud::read_local_image_preview((pictures() / c.name).string());
    std::string text = r ? *r : r.error();
    EXPECT_TRUE(text.starts_with(c.expected)) << c.name << " → " << text.substr(0, 60);
    if (r && c.size == limit) {
      EXPECT_EQ(r->size(), std::string("data:image/png;base64,").size() + (limit + 2) / 3 * 4);
    }
  }
  EXPECT_EQ(cloud::read_local_image_preview("/etc/hostname").error(), "本地路径不在允许的目录范围内");
  EXPECT_EQ(cloud::base64_encode("Man is"), "TWFuIGlz");
  EXPECT_EQ(cloud::base64_encode(std::string("\xff\xfe\x00", 3)), "//4A");
}

TEST_F(LocalFiles, InlineImageSavedUnderItsRealType) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'p');
  const std::string svg = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"/>";

  // The type comes from the bytes, whatever a data URL declared.
  struct Kind {
    std::string bytes;
    const char* extension;  // null: not an image
  };
  const std::vector<Kind> kinds = {
      {png, "png"},
      {"\xFF\xD8\xFF\xE0jfif", "jpg"},
      {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), "webp"},
      {"GIF89a..", "gif"},
      {svg, "svg"},
      {"  <svg>\n</svg>", "svg"},
      {"<html><body><p>svg</p><svgx/></body></html>", nullptr},
      {"text <svg/>", nullptr},
      {std::string("RIFF\0\0\0\0WAVEfmt ", 16), nullptr},
  };
  for (const Kind& k : kinds) {
    auto kind = cloud::sniff_image_kind(k.bytes);
    EXPECT_EQ(kind ? std::string(kind->extension) : std::string("none"), k.extension ? k.extension : "none") << k.bytes;
  }

  // A raster image is saved under its own extension (either case, "jpeg" for "jpg").
  auto saved = cloud::save_image_bytes((pictures() / "posters/a.png").string(), png);
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, fs::canonical(pictures() / "posters/a.png").string());
  EXPECT_EQ(read_file(*saved), png);
  ASSERT_TRUE(cloud::save_image_bytes((pictures() / "b.JPEG").string(), "\xFF\xD8\xFF\xE0"));

  write_file(home_.root() / "outside/victim.png", 1);
  fs::create_symlink(home_.root() / "outside/victim.png", pictures() / "link-out.png");
  fs::create_symlink(pictures() / "a-real.png", pictures() / "named.png");
  struct Case {
    std::string path;
    std::string bytes;
    std::string expected;
  };
  // An SVG may carry script (<svg onload=…>): it is never saved, under any name.
  const std::string svg_refused = "不支持保存 SVG 图片，只能保存 PNG、JPEG、WebP 或 GIF 图片";
  const std::vector<Case> cases = {
      {(pictures() / "poster.svg").string(), svg, svg_refused},
      {(pictures() / "script.svg").string(), "<svg onload=\"alert(1)\"/>", svg_refused},
      {(pictures() / "poster.png").string(), svg, svg_refused},
      {(pictures() / "poster.jpg").string(), png, "文件扩展名与图片格式不符，请保存为 .png 文件"},
      {(pictures() / "poster").string(), png, "文件扩展名与图片格式不符，请保存为 .png 文件"},
      {(pictures() / "x.png").string(), "plain text", "图片格式无法识别，无法保存"},
      {(pictures() / "x.png").string(), "", "图片内容为空"},
      {(pictures() / "x.png").string(), std::string(50 * 1024 * 1024 + 1, '<'), "图片过大，拒绝保存"},
      {(home_.root() / "outside/saved.png").string(), png, "本地路径不在允许的目录范围内"},
      {(pictures() / "a/../b.png").string(), png, "路径不允许包含上级目录"},
  };
  write_file(pictures() / "a-real.png", 1);
  for (const Case& c : cases) {
    auto r = cloud::save_image_bytes(c.path, c.bytes);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.expected) << c.path;
  }
  for (const char* name : {"poster.svg", "script.svg", "poster.png", "poster.jpg", "x.png"})
    EXPECT_FALSE(fs::exists(pictures() / name)) << name;
  EXPECT_FALSE(fs::exists(home_.root() / "outside/saved.png"));
  // A link at the path is replaced by the new file, never written through, wherever it points.
  for (const char* link : {"link-out.png", "named.png"}) {
    auto r = cloud::save_image_bytes((pictures() / link).string(), png);
    ASSERT_TRUE(r) << link << ": " << r.error();
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pictures() / link))) << link;
    EXPECT_EQ(read_file(pictures() / link), png);
  }
  EXPECT_EQ(read_file(home_.root() / "outside/victim.png").size(), 1u);
  EXPECT_EQ(read_file(pictures() / "a-real.png").size(), 1u);

  // The command takes the bytes as Base64 and trims the path.
  auto command = cloud::save_image_data("  " + (pictures() / "cmd.png").string() + "\n", cloud::base64_encode(png));
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(read_file(pictures() / "cmd.png"), png);
  EXPECT_EQ(cloud::save_image_data((pictures() / "cmd.svg").string(), cloud::base64_encode(svg)).error(), svg_refused);
  EXPECT_EQ(cloud::save_image_data(" ", cloud::base64_encode(png)).error(), "保存路径无效");
  EXPECT_EQ(cloud::save_image_data((pictures() / "c.png").string(), "PHN2Zz4*").error(), "图片数据无效");
}

TEST(Base64, DecodesWhatTheEncoderWrites) {
  for (std::string bytes : {std::string(), std::string("M"), std::string("Ma"), std::string("Man"),
                            std::string("\xff\xfe\x00\x01", 4)}) {
    EXPECT_EQ(cloud::base64_decode(cloud::base64_encode(bytes)), bytes);
  }
  EXPECT_EQ(cloud::base64_decode("TWE"), "Ma");  // padding may be left out
  for (const char* bad : {"T", "TWE=A", "TW=E", "TWFu=", "TW\nFu", "TW-u", "TWFu==="}) {
    EXPECT_FALSE(cloud::base64_decode(bad)) << bad;
  }
}

class Transfers : public LocalFiles {
 protected:
  void SetUp() override { test_support::use_standin_cloud(); }

  // A signed address of the stand-in's object storage.
  std::string signed_url(const std::string& method, const std::string& key, int ttl = 600) {
    auto reply = cloud::cloud_api_send("GET", fmt::format("/open/v1/__standin/sign?method={}&key={}&ttl={}", method, key, ttl),
                                       std::nullopt, std::nullopt);
    EXPECT_TRUE(reply) << reply.error();
    return reply->body["data"]["url"].get<std::string>();
  }

  fs::path objects() const { return fs::path(MORAVEL_STANDIN_STATE) / "objects"; }
};

TEST_F(Transfers, AvatarUploadSizeTypeAndRefusal) {
  const size_t limit = 2 * 1024 * 1024;
  write_file(pictures() / "exact.JPEG", limit, 'e');
  {
    std::fstream jpeg(pictures() / "exact.JPEG", std::ios::in | std::ios::out | std::ios::binary);
    jpeg << "\xFF\xD8\xFF\xE0";
  }
  write_file(pictures() / "over.png", limit + 1);
  write_file(pictures() / "anim.gif", 10, 'g');
  const std::string key = fmt::format("user-avatars/test-{}/avatar", ::getpid());

  auto url = cloud::checked_upload_url("  " + signed_url("PUT", key) + "  ");
  ASSERT_TRUE(url) << url.error();
  ASSERT_TRUE(cloud::upload_file_to_signed_url("  " + *url + "  ", " " + (pictures() / "exact.JPEG").string(), " "));
  EXPECT_EQ(read_file(objects() / key), read_file(pictures() / "exact.JPEG"));

  EXPECT_EQ(cloud::upload_avatar_file(*url, (pictures() / "over.png").string(), "").error(), "头像图片不能超过 2MB");
  EXPECT_EQ(cloud::upload_avatar_file(*url, (pictures() / "anim.gif").string(), "").error(),
            "头像仅支持 PNG、JPG 或 WebP 格式");
  // A file the user picked is sent with the declared type as it is; a type that would split the
  // request is not sent.
  remember_picked_file(pictures() / "anim.gif");
  ASSERT_TRUE(cloud::upload_avatar_file(*url, (pictures() / "anim.gif").string(), "image/png"));
  EXPECT_EQ(read_file(objects() / key), std::string(10, 'g'));
  auto split = cloud::upload_avatar_file(*url, (pictures() / "anim.gif").string(), "image/png\r\nX-Evil: 1");
  ASSERT_FALSE(split);
  EXPECT_TRUE(split.error().starts_with("头像上传失败: ")) << split.error();

  // An expired signature: 403 with the storage's own text.
  auto expired =
      cloud::upload_avatar_file(signed_url("PUT", key, -5), (pictures() / "anim.gif").string(), "image/png");
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(),
            "头像上传失败：403 <Error><Code>AccessDenied</Code><Message>Request has expired</Message></Error>");

  EXPECT_EQ(cloud::checked_upload_url("  ").error(), "上传地址无效");
  EXPECT_EQ(cloud::checked_upload_url("https://127.0.0.1/x").error(), "不允许访问本机或内网下载地址");
}

// The page only ever uploads an avatar the user picked: a file that an open dialog of this run
// returned, or one whose bytes are an image of the declared type. A private key the page names
// as "image/png" never leaves the machine.
TEST_F(Transfers, AvatarUploadSendsOnlyPickedFilesOrRealImages) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(60, 'p');
  const std::string jpeg = "\xFF\xD8\xFF\xE0" + std::string(60, 'j');
  const std::string secret = "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAA\n-----END OPENSSH PRIVATE KEY-----\n";
  const fs::path ssh_key = home_.home() / ".ssh" / "id_ed25519";
  auto put = [&](const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  };
  put(ssh_key, secret);
  put(pictures() / "key.png", secret);
  put(pictures() / "photo.png", png);
  put(pictures() / "photo.jpg", jpeg);
  put(pictures() / "jpeg-named.png", jpeg);
  put(pictures() / "chosen.png", png);
  put(home_.home() / "Documents" / "id_copy", secret);
  remember_picked_file(pictures() / "chosen.png");
  remember_picked_file(home_.home() / "Documents" / "id_copy");
  // The file the dialog returned was swapped for a link to the key afterwards.
  fs::remove(pictures() / "chosen.png");
  fs::create_symlink(ssh_key, pictures() / "chosen.png");

  struct Case {
    fs::path path;
    std::string type;
    bool sent;
  };
  const std::vector<Case> cases = {
      {ssh_key, "image/png", false},
      {pictures() / "key.png", "", false},
      {pictures() / "jpeg-named.png", "image/png", false},
      {pictures() / "chosen.png", "image/png", false},
      {pictures() / "photo.png", "image/png", true},
      {pictures() / "photo.jpg", " IMAGE/JPEG ", true},
      {pictures() / "photo.jpg", "", true},
      {home_.home() / "Documents" / "id_copy", "image/png", true},  // the user chose it
  };
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string() + " as " + c.type);
    const std::string key = fmt::format("user-avatars/picked-{}-{}", ::getpid(), row++);
    auto r = cloud::upload_file_to_signed_url(signed_url("PUT", key), c.path.string(), c.type);
    if (c.sent) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(read_file(objects() / key), read_file(c.path));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("头像文件 ")) << r.error();
    EXPECT_NE(r.error().find("不是在文件选择窗口中选择的文件，已拒绝上传"), std::string::npos) << r.error();
    EXPECT_FALSE(fs::exists(objects() / key));
  }
}

TEST_F(Transfers, RemoteImageDownload) {
  const std::string key = fmt::format("posters/test-{}/poster.png", ::getpid());
  write_file(objects() / key, 5000, 'p');
  const std::string url = signed_url("GET", key);

  // Missing folders under Pictures are created; the answer is the canonical new file.
  auto saved = cloud::download_image_to_path(url, (pictures() / "new/deeper/poster.png").string());
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(*saved, fs::canonical(pictures() / "new/deeper/poster.png").string());
  EXPECT_EQ(read_file(*saved), std::string(5000, 'p'));

  // An existing file is replaced; a relative path counts from the current folder.
  write_file(pictures() / "old.png", 3, 'o');
  fs::current_path(pictures());
  saved = cloud::download_image_to_path(url, "old.png");
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(read_file(pictures() / "old.png").size(), 5000u);

  struct Case {
    std::string url;
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {url, (home_.root() / "outside/saved.png").string(), "本地路径不在允许的目录范围内"},
      {url, (pictures() / "a/../b.png").string(), "路径不允许包含上级目录"},
      {url, (pictures() / "new").string(), "保存图片失败: Is a directory (os error 21)"},
      {signed_url("GET", key, -5), (pictures() / "late.png").string(),
       "图片下载失败：HTTP 403 Forbidden。链接可能已过期，请重新选择历史任务或再生成"},
      {"https://nabric-assets.oss.test/__standin/image/0", (pictures() / "empty.png").string(), "图片内容为空"},
  };
  for (const Case& c : cases) {
    auto r = cloud::download_image_to_path(c.url, c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.expected) << c.path;
  }
  // Nothing was written outside or for an empty body.
  EXPECT_FALSE(fs::exists(home_.root() / "outside/saved.png"));
  EXPECT_FALSE(fs::exists(pictures() / "empty.png"));

  // A link at the target is never written through, wherever it points (on a shared temporary
  // folder another user can plant one aimed at this user's files): the save puts a new file in
  // its place. The link's own folder decides whether the save is allowed.
  const fs::path temp = fs::canonical(home_.root() / "tmp");
  write_file(home_.home() / ".profile", 7, 'v');
  write_file(home_.root() / "outside/victim.png", 1);
  struct Planted {
    fs::path link;
    fs::path points_to;
  };
  for (const Planted& p : {Planted{temp / "poster.png", home_.home() / ".profile"},
                           Planted{pictures() / "link-out.png", home_.root() / "outside/victim.png"},
                           Planted{pictures() / "dangling.png", home_.root() / "outside/nowhere.png"}}) {
    fs::create_symlink(p.points_to, p.link);
    auto r = cloud::download_image_to_path(url, p.link.string());
    ASSERT_TRUE(r) << p.link << ": " << r.error();
    EXPECT_EQ(*r, p.link.string());
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(p.link))) << p.link;
    EXPECT_EQ(read_file(p.link).size(), 5000u) << p.link;
  }
  EXPECT_EQ(read_file(home_.home() / ".profile"), std::string(7, 'v'));
  EXPECT_EQ(read_file(home_.root() / "outside/victim.png").size(), 1u);
  EXPECT_FALSE(fs::exists(home_.root() / "outside/nowhere.png"));

  EXPECT_EQ(cloud::checked_image_url(url, "  ").error(), "保存路径无效");
  // The command trims both arguments and answers the saved path.
  auto command = cloud::download_remote_image(" " + url + "\n", "  " + (pictures() / "cmd.png").string() + " ");
  ASSERT_TRUE(command) << command.error();
  EXPECT_EQ(*command, (fs::canonical(pictures()) / "cmd.png").string());
  EXPECT_EQ(cloud::checked_image_url("http://api.nabric.test/x", "a.png").error(), "仅允许 HTTPS 下载地址");
}

TEST_F(Transfers, ImageSizeLimit) {
  const std::uint64_t limit = 50ull * 1024 * 1024;
  auto exact = cloud::download_image_to_path(fmt::format("https://nabric-assets.oss.test/__standin/image/{}", limit),
                                             (pictures() / "exact.png").string());
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(fs::file_size(*exact), limit);
  auto over = cloud::download_image_to_path(fmt::format("https://nabric-assets.oss.test/__standin/image/{}", limit + 1),
                                            (pictures() / "over.png").string());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "图片过大，拒绝保存");
  EXPECT_FALSE(fs::exists(pictures() / "over.png"));
}

// Remote images for the page: guarded, fetched natively, answered as data URLs of raster images
// only; and the real size of a local image picked for an avatar.
TEST_F(Transfers, PageImagesAsDataUrls) {
  const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, '\x01');
  const std::string key = fmt::format("user-avatars/test-{}/face.png", ::getpid());
  write_file(objects() / key, 0);
  std::ofstream(objects() / key, std::ios::binary) << png;
  const std::string svg_key = fmt::format("posters/test-{}/mark.png", ::getpid());
  write_file(objects() / svg_key, 0);
  std::ofstream(objects() / svg_key, std::ios::binary) << "<svg xmlns=\"http://www.w3.org/2000/svg\"><script/></svg>";

  auto fetched = cloud::fetch_remote_image(" " + signed_url("GET", key) + " ");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(*fetched, "data:image/png;base64," + cloud::base64_encode(png));

  struct Case {
    std::string url;
    std::string expected;
  };
  const std::uint64_t limit = cloud::kMaxPageImageBytes;
  const std::vector<Case> cases = {
      {signed_url("GET", svg_key), "不支持的图片格式"},
      {signed_url("GET", key, -5), "图片下载失败：HTTP 403 Forbidden"},
      {"https://nabric-assets.oss.test/__standin/image/0", "图片内容为空"},
      {fmt::format("https://nabric-assets.oss.test/__standin/image/{}", limit + 1), "图片过大"},
      {"http://nabric-assets.oss.test/x.png", "仅允许 HTTPS 下载地址"},
      {"https://127.0.0.1/x.png", "不允许访问本机或内网下载地址"},
  };
  for (const Case& c : cases) {
    auto r = cloud::fetch_remote_image(c.url);
    ASSERT_FALSE(r) << c.url;
    EXPECT_EQ(r.error(), c.expected) << c.url;
  }
  // A storage host outside the endpoint settings is refused before any connection.
  EXPECT_FALSE(cloud::fetch_remote_image("https://images.example.com/a.png"));

}

TEST_F(LocalFiles, LocalImageSizeIsTheFilesOwn) {
  // 1000 bytes: a data URL's length would estimate 1002 (1336 Base64 characters × 3/4)
  write_file(pictures() / "face.PNG", 1000);
  write_file(pictures() / "anim.gif", 10);
  write_file(home_.root() / "outside.png", 10);
  EXPECT_EQ(cloud::read_local_image_size((pictures() / "face.PNG").string()).value_or(0), 1000u);
  EXPECT_EQ(cloud::read_local_image_size((pictures() / "anim.gif").string()).error(), "头像仅支持 PNG、JPG 或 WebP 格式");
  EXPECT_EQ(cloud::read_local_image_size((home_.root() / "outside.png").string()).error(), "本地路径不在允许的目录范围内");
}

}  // namespace
