// The cloud API proxy: the interface's only road to the maker's cloud API.
//
// The native side checks the method and the path, forms the address from the API base, adds the
// client header and the bearer token, sends the call over one shared client and hands back the
// HTTP status with the reply body as JSON, whatever the status: the interface judges it. A call
// fails with a message only when it could not be made or its reply could not be read.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/http.hpp"
#include "records/replies.hpp"
#include "records/requests.hpp"

namespace moravel::cloud {

using Json = nlohmann::ordered_json;

// The HTTP status and the reply body as JSON (the records the commands answer and read).
using CloudReply = CloudApiResponse;
using MultipartFile = CloudApiMultipartFile;

inline constexpr size_t kMaxMultipartFiles = 8;

// The process-wide client (connect 10 s, whole exchange 60 s), built on first use.
std::expected<http::Client, std::string> cloud_http_client();

// `via` replaces the shared client (tests use one with short time-outs); null means the shared one.
std::expected<CloudReply, std::string> cloud_api_send(std::string_view method, std::string_view path,
                                                      const std::optional<std::string>& access_token,
                                                      const std::optional<Json>& body,
                                                      const http::Client* via = nullptr);

std::expected<CloudReply, std::string> cloud_api_multipart_send(
    std::string_view method, std::string_view path, const std::optional<std::string>& access_token,
    const std::vector<std::pair<std::string, std::string>>& fields, const std::vector<MultipartFile>& files,
    const http::Client* via = nullptr);

// The commands: the exchange runs on the blocking pool and is waited for.
std::expected<CloudApiResponse, std::string> cloud_api_request(const CloudApiProxyRequest& request);
std::expected<CloudApiResponse, std::string> cloud_api_multipart_request(const CloudApiMultipartRequest& request);

// The method trimmed and upper-cased, when it is an HTTP token; nullopt otherwise.
std::optional<std::string> normalise_method(std::string_view method);

// The reply body as JSON: the parsed value, or {code: status, message: text, data: null}.
Json reply_body_json(std::uint16_t status, std::string_view bytes);

}  // namespace moravel::cloud
