/*
 * Sends single blocking requests to the conversion service on this machine and words the failures
 * of such requests as text. service_request builds a client and a URL, performs the call and
 * returns either the body of a 2xx reply or one of the error texts made here. The helpers for
 * URLs, path segments and error texts keep no state and can be used on their own.
 */
#include "rvc/service_client.hpp"

#include <fmt/format.h>

#include "core/client_log.hpp"

namespace moravel {

std::expected<http::Client, std::string> local_service_client(std::chrono::milliseconds timeout) {
  http::ClientOptions options;
  options.total_timeout = timeout;
  // The service address is http, not https, so the client has to permit it.
  options.allow_plain_http = true;
  options.ignore_environment_proxy = true;
  return http::make_client(options);
}

std::string service_url(std::uint16_t port, std::string_view path) {
  return fmt::format("http://127.0.0.1:{}{}", port, path);
}

// The id a.b becomes a%2Eb, and a slash becomes %2F, so it cannot start a new segment.
std::string path_segment(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Unsigned, so that bytes from 0x80 up format as two hex digits: é in UTF-8 gives %C3%A9.
  for (unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '_' || c == '~';
    if (plain) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Error texts name the address without its query and fragment: a signed address's signature is
// there, and these texts reach the log and the interface.
std::string transfer_error_text(std::string_view url, const http::Failure& failure) {
  const std::string shown = strip_url_queries(url);
  if (failure.stage == http::Stage::Read)
    return fmt::format("error reading response body for url ({}): {}", shown, failure.description);
  return fmt::format("error sending request for url ({}): {}", shown, failure.description);
}

std::string status_error_text(std::string_view url, std::uint16_t status) {
  // 503 is a server error and 404 a client error; a status below 400, such as 302, gets the bare
  // word.
  const char* kind = status >= 500 ? "server error" : status >= 400 ? "client error" : "error";
  return fmt::format("HTTP status {} ({}) for url ({})", kind, http::status_text(status), strip_url_queries(url));
}

std::string body_error_text(std::string_view cause) { return fmt::format("error decoding response body: {}", cause); }

std::expected<std::string, std::string> service_request(std::chrono::milliseconds timeout, std::string method,
                                                        std::uint16_t port, std::string_view path,
                                                        std::optional<std::string> json_body) {
  auto client = local_service_client(timeout);
  if (!client) return std::unexpected(client.error());
  http::Request request;
  request.method = std::move(method);
  request.url = service_url(port, path);
  // An empty string still counts as a body and sends the header; only nullopt leaves both out.
  if (json_body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = std::move(json_body);
  }
  // The request is passed without being moved, as its URL is needed for the error texts below.
  auto reply = http::perform(*client, request);
  if (!reply) return std::unexpected(transfer_error_text(request.url, reply.error()));
  if (reply->status < 200 || reply->status > 299) return std::unexpected(status_error_text(request.url, reply->status));
  return std::move(reply->body);
}

}  // namespace moravel
