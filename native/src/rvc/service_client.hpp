// HTTP calls of the conversion component: the local conversion service (plain HTTP on 127.0.0.1,
// never through a proxy) and the error texts of its HTTP client, which name the URL and, for a
// refused reply, the status.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/http.hpp"

namespace moravel {

// A blocking client for the local service whose every request ends within `timeout`.
std::expected<http::Client, std::string> local_service_client(std::chrono::milliseconds timeout);

// "http://127.0.0.1:{port}{path}".
std::string service_url(std::uint16_t port, std::string_view path);

// The text as one path segment: every byte but letters, digits, '-', '_' and '~' percent-encoded
// ('.' too, so that an id "." or ".." cannot name another path).
std::string path_segment(std::string_view text);

// "error sending request for url (…): cause" (no complete reply) or "error reading response body
// for url (…): cause" (the reply broke off).
std::string transfer_error_text(std::string_view url, const http::Failure& failure);
// "HTTP status client error (404 Not Found) for url (…)"; "server error" for 5xx.
std::string status_error_text(std::string_view url, std::uint16_t status);
// "error decoding response body: cause".
std::string body_error_text(std::string_view cause);

// One request to the service; the body of a 2xx reply, else the client's error text.
std::expected<std::string, std::string> service_request(std::chrono::milliseconds timeout, std::string method,
                                                        std::uint16_t port, std::string_view path,
                                                        std::optional<std::string> json_body = std::nullopt);

}  // namespace moravel
