/*
 * Fetches the runtime manifest in one blocking GET and parses it into a PretrainedAssetManifest.
 * The address comes from the environment or from the build's default, and a failure at any step
 * returns a text naming that step.
 */
#include "rvc/manifest.hpp"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "cloud/endpoints.hpp"
#include "platform/http/http.hpp"
#include "records/text.hpp"
#include "rvc/service_client.hpp"

namespace moravel {

std::string pretrained_manifest_url() {
  const char* v = std::getenv("NABRIC_RVC_PRETRAINED_MANIFEST_URL");
  if (v != nullptr) {
    std::string text(v);
    // Invalid UTF-8 would be altered by utf8_lossy, so the comparison rejects it; such a value
    // falls back to the default address just like a blank one.
    if (utf8_lossy(text) == text && !trim_unicode_whitespace(text).empty()) return text;
  }
  return std::string(cloud::default_manifest_url());
}

std::expected<PretrainedAssetManifest, std::string> fetch_runtime_manifest() {
  auto client = http::make_client({.total_timeout = std::chrono::seconds(60)});
  if (!client) return std::unexpected(fmt::format("创建运行环境清单客户端失败: {}", client.error()));
  http::Request request;
  request.url = pretrained_manifest_url();
  auto reply = http::perform(*client, request);
  if (!reply) return std::unexpected(fmt::format("读取运行环境清单失败: {}", transfer_error_text(request.url, reply.error())));
  // A reply with an error status is reported by its status, since its body would otherwise surface
  // as a misleading parse error. Other statuses go on to the parser.
  if (reply->status >= 400 && reply->status <= 599)
    return std::unexpected(fmt::format("读取运行环境清单失败: {}", status_error_text(request.url, reply->status)));
  auto manifest = read_json_text<PretrainedAssetManifest>(reply->body);
  if (!manifest) return std::unexpected(fmt::format("解析运行环境清单失败: {}", body_error_text(manifest.error())));
  return manifest;
}

}  // namespace moravel
