/*
 * Sends JSON and multipart calls to the cloud API and returns the status with a JSON body. Both
 * send functions follow the same order: normalise the method, check it against what they allow,
 * check the path, build the request, add the identity headers, then hand over to the common
 * exchange step. Every refusal on the way returns before the network is touched. The command
 * wrappers run these senders on the blocking pool. The one piece of shared state is the lazily
 * built client, guarded by a mutex.
 */
#include "cloud/proxy.hpp"

#include <fmt/format.h>

#include <mutex>

#include "cloud/endpoints.hpp"
#include "cloud/guards.hpp"
#include "cloud/images.hpp"
#include "core/runtime.hpp"
#include "records/replies.hpp"

namespace moravel::cloud {

namespace {

// ASCII ranges are compared directly, so the locale has no influence and bytes above 127 are
// rejected.
bool is_token_char(char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Common headers after the content type: the client header, then the bearer token when it is
// not blank (sent as given).
void add_identity_headers(http::Request& request, const std::optional<std::string>& access_token) {
  request.headers.push_back({std::string(kClientHeaderName), std::string(client_header_value())});
  if (access_token && !trim_unicode_space(*access_token).empty())
    request.headers.push_back({"Authorization", "Bearer " + *access_token});
}

// An HTTP error status is still a successful exchange; the error side is for a missing client or a
// failed transfer.
std::expected<CloudReply, std::string> exchange(const http::Request& request, const http::Client* via) {
  // A given client is copied into the same expected type the shared one arrives in, so one error
  // check covers both.
  std::expected<http::Client, std::string> client = via != nullptr ? *via : cloud_http_client();
  if (!client) return std::unexpected(client.error());
  auto response = http::perform(*client, request);
  if (!response) {
    const http::Failure& f = response.error();
    // A read failure means the server was reached, so its message leaves out the base address that
    // the connection message names.
    if (f.stage == http::Stage::Read) return std::unexpected(fmt::format("读取云端响应失败: {}", f.description));
    return std::unexpected(fmt::format("云端服务连接失败：{}，{}", api_base_url(), f.description));
  }
  return CloudReply{response->status, reply_body_json(response->status, response->body)};
}

}  // namespace

// Trimming comes before the token test, so " get " becomes "GET" while "GE T" is refused for its
// inner space.
std::optional<std::string> normalise_method(std::string_view method) {
  std::string m(trim_unicode_space(method));
  if (m.empty() || !std::all_of(m.begin(), m.end(), is_token_char)) return std::nullopt;
  // Lower-case ASCII letters sit 32 above their capitals: 'g' is 103 and 'G' is 71.
  for (char& c : m)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return m;
}

// Decoding comes first, so a body with invalid UTF-8 still yields text to work on instead of an
// error.
Json reply_body_json(std::uint16_t status, std::string_view bytes) {
  return cloud_response_body(status, http::decode_utf8_lossy(bytes));
}

// The lock is released while the client is being built, so a slow build does not hold up other
// callers, at the price that two first calls may both build one. A failed build is not remembered:
// the slot stays empty and the next call tries again.
std::expected<http::Client, std::string> cloud_http_client() {
  static std::mutex mutex;
  static std::optional<http::Client> slot;
  {
    std::lock_guard lock(mutex);
    if (slot) return *slot;
  }
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(10);
  options.total_timeout = std::chrono::seconds(60);
  auto built = http::make_client(options);
  if (!built) return std::unexpected(fmt::format("创建云端请求客户端失败: {}", built.error()));
  std::lock_guard lock(mutex);
  if (!slot) slot = std::move(*built);  // another first call may have stored one: keep that
  if (!slot) return std::unexpected(std::string("云端请求客户端初始化失败"));
  return *slot;
}

std::expected<CloudReply, std::string> cloud_api_send(std::string_view method, std::string_view path,
                                                      const std::optional<std::string>& access_token,
                                                      const std::optional<Json>& body,
                                                      const http::Client* via) {
  auto normalised = normalise_method(method);
  if (!normalised) return std::unexpected(std::string("云端请求方法不合法"));
  // Compared after normalisation, so "patch" passes; a valid token such as "HEAD" is refused here,
  // with the caller's own spelling in the message.
  static constexpr std::string_view kAllowed[] = {"GET", "POST", "PUT", "DELETE", "PATCH"};
  if (std::find(std::begin(kAllowed), std::end(kAllowed), *normalised) == std::end(kAllowed))
    return std::unexpected(fmt::format("云端请求方法暂不支持：{}", method));
  // The path is appended to the base address as it stands, with no separator added, so it has to
  // be checked before the address is formed.
  if (auto ok = check_cloud_request_path(path); !ok) return std::unexpected(ok.error());

  http::Request request;
  request.method = *normalised;
  request.url = fmt::format("{}{}", api_base_url(), path);
  request.headers.push_back({"Content-Type", "application/json"});
  add_identity_headers(request, access_token);
  // A JSON null counts as no body, though the content type is sent either way. The body is not
  // tied to the method: a GET given one carries it too.
  if (body && !body->is_null()) request.body = to_compact_json(*body);
  return exchange(request, via);
}

std::expected<CloudReply, std::string> cloud_api_multipart_send(
    std::string_view method, std::string_view path, const std::optional<std::string>& access_token,
    const std::vector<std::pair<std::string, std::string>>& fields, const std::vector<MultipartFile>& files,
    const http::Client* via) {
  auto normalised = normalise_method(method);
  if (!normalised) return std::unexpected(std::string("云端请求方法不合法"));
  if (*normalised != "POST") return std::unexpected(std::string("云端上传请求仅支持 POST"));
  if (auto ok = check_cloud_request_path(path); !ok) return std::unexpected(ok.error());
  if (files.empty()) return std::unexpected(std::string("请先选择要上传的图片"));
  // Eight files pass, nine are refused, before any of them is read.
  if (files.size() > kMaxMultipartFiles) return std::unexpected(fmt::format("一次最多上传 {} 张图片", kMaxMultipartFiles));

  http::MultipartForm form;
  // Blank names or values drop the field silently. Trimming serves only this test: a kept field is
  // sent with its spaces.
  for (const auto& [name, value] : fields)
    if (!trim_unicode_space(name).empty() && !trim_unicode_space(value).empty())
      form.parts.push_back({name, value, std::nullopt, std::nullopt});
  // The first file that cannot be added ends the call, so a partial set is never uploaded.
  for (const MultipartFile& file : files)
    if (auto added = build_image_part(form, file); !added) return std::unexpected(added.error());

  http::Request request;
  // No Content-Type is set here, unlike in the JSON call: a multipart type has to name the
  // boundary that separates the encoded parts.
  request.method = "POST";
  request.url = fmt::format("{}{}", api_base_url(), path);
  request.form = std::move(form);
  add_identity_headers(request, access_token);
  return exchange(request, via);
}

std::expected<CloudApiResponse, std::string> cloud_api_request(const CloudApiProxyRequest& request) {
  // The task captures the request by reference, which holds only because get() waits for it to
  // finish; without that wait the request could be gone while still in use.
  return spawn_blocking([&request] {
           return cloud_api_send(request.method, request.path, request.access_token, request.body);
         })
      .get();
}

std::expected<CloudApiResponse, std::string> cloud_api_multipart_request(const CloudApiMultipartRequest& request) {
  return spawn_blocking([&request] {
           // The sender takes a vector of pairs, so the fields are copied in the order the request
           // iterates them.
           const std::vector<std::pair<std::string, std::string>> fields(request.fields.begin(), request.fields.end());
           return cloud_api_multipart_send(request.method, request.path, request.access_token, fields, request.files);
         })
      .get();
}

}  // namespace moravel::cloud
