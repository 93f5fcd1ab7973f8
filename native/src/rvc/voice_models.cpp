#include "rvc/voice_models.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "records/json.hpp"

namespace moravel {

namespace fs = std::filesystem;

namespace {

bool is_pth(const fs::path& p) {
  std::string ext = p.extension().string();
  if (ext.size() != 4) return false;
  std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; });
  return ext == ".pth";
}

}  // namespace

std::expected<std::string, std::string> voice_model_fingerprint(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(fmt::format("读取音色模型失败: {}", std::strerror(errno)));
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return std::unexpected(std::string("计算音色模型指纹失败: SHA-256 unavailable"));
  std::vector<unsigned char> block(64 * 1024);
  for (;;) {
    ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(fmt::format("计算音色模型指纹失败: {}", std::strerror(errno)));
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), block.data(), static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  return hex;
}

std::expected<std::vector<VoiceModelEntry>, std::string> list_voice_models(const fs::path& runtime_dir) {
  const fs::path weights = runtime_dir / "weights";
  std::vector<VoiceModelEntry> models;
  std::error_code ec;
  if (!fs::exists(weights, ec)) return models;
  std::error_code walk;
  fs::directory_iterator it(weights, walk);
  for (fs::directory_iterator end; !walk && it != end; it.increment(walk)) {
    const fs::path& path = it->path();
    // Only files: a folder named like a model is nothing to fingerprint.
    if (!is_pth(path) || !it->is_regular_file(ec)) continue;
    std::string stem = path.stem().string();
    if (stem.empty() || utf8_lossy(stem) != stem) stem = "voice";
    auto fingerprint = voice_model_fingerprint(path);
    if (!fingerprint) return std::unexpected(fingerprint.error());
    fs::path index = path;
    index.replace_extension("index");
    std::optional<std::string> index_path;
    if (fs::exists(index, ec)) index_path = index.string();
    models.push_back({stem, stem, path.string(), std::move(index_path), std::move(*fingerprint)});
  }
  if (walk) return std::unexpected(walk.message());
  std::sort(models.begin(), models.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return models;
}

std::expected<VoiceModelEntry, std::string> find_voice_model(const fs::path& runtime_dir, std::string_view id) {
  auto models = list_voice_models(runtime_dir);
  if (!models) return std::unexpected(models.error());
  for (auto& m : *models) {
    if (m.id == id) return std::move(m);
  }
  return std::unexpected(std::string("音色模型不存在"));
}

}  // namespace moravel
