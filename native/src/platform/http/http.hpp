// The HTTP client of the player, on libcurl.
//
// Every client of the process shares one connection pool (a curl share handle: connections, DNS
// answers and TLS sessions), so calls to the same host reuse their connections. Certificates are
// checked against the Mozilla roots embedded at build time, never against the machine's store.
// A development build may add one CA file and send chosen host names to 127.0.0.1 (see
// dev_overrides below); a release build reads neither.
//
// Redirects are never followed: a 3xx reply is handed back like any other status, so a guarded
// address can never lead the transfer somewhere the guard did not see.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace moravel::http {

struct Header {
  std::string name;
  std::string value;
};

// One part of a multipart/form-data body: a text field, or a file when file_name is set.
struct FormPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;
  std::optional<std::string> content_type;
};

struct MultipartForm {
  std::vector<FormPart> parts;
};

struct ClientOptions {
  // Zero means curl's default (connect: 300 s) or no limit (total).
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds total_timeout{0};
  // Plain http is refused unless allowed (only the loopback conversion service needs it).
  bool allow_plain_http = false;
  // Connect directly, whatever proxy the environment names (http_proxy, all_proxy, ...): for
  // services on this machine, which a proxy elsewhere cannot reach.
  bool ignore_environment_proxy = false;
};

struct Pool;
struct Trust;

// A client: its settings, what it trusts and where the development host map sends it (read when
// it is built), and the process-wide pool. Cheap to copy; building one can only fail when curl
// itself cannot be set up.
struct Client {
  ClientOptions options;
  std::shared_ptr<Pool> pool;
  std::shared_ptr<const Trust> trust;
};

std::expected<Client, std::string> make_client(const ClientOptions& options);

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<Header> headers;     // sent in this order, after curl's Host and Accept
  std::optional<std::string> body;  // raw body; without a Content-Type header none is declared
  std::optional<MultipartForm> form;  // multipart body; curl writes its Content-Type and boundary
};

struct Response {
  std::uint16_t status = 0;
  std::vector<Header> headers;
  std::string body;
};

// Where a transfer failed: before the reply's head was complete (connection, TLS, sending,
// waiting for the status line and headers) or while its body was being read.
enum class Stage { Send, Read };

struct Failure {
  Stage stage = Stage::Send;
  std::string description;
  std::uint16_t status = 0;  // the reply's status when the head had arrived
  bool cancelled = false;
  bool timed_out = false;  // the client's connect or whole-request limit ran out
};

// The whole exchange with the body read into memory.
std::expected<Response, Failure> perform(const Client& client, const Request& request);

// Streaming transfer for large downloads.
struct StreamOptions {
  // Longest wait from the start until the reply's head is complete (zero: no limit of its own).
  std::chrono::milliseconds head_timeout{0};
  // Longest wait between two blocks of the body (zero: no limit).
  std::chrono::milliseconds idle_timeout{0};
  // Ask for the body from this byte on (Range: bytes=N-); 206 answers it, 200 ignored it.
  std::uint64_t resume_from = 0;
  // Set from another thread to stop the transfer; it then fails with cancelled = true.
  const std::atomic<bool>* cancel = nullptr;
};

struct StreamHead {
  std::uint16_t status = 0;
  std::vector<Header> headers;
  std::optional<std::uint64_t> content_length;  // of this reply's body (the rest when resuming)
};

struct StreamResult {
  StreamHead head;
  std::uint64_t body_bytes = 0;
  bool stopped = false;  // on_head or on_data asked to stop
};

// on_head sees the final head before any byte of the body; returning false stops the transfer
// without reading the body (a refused status). on_data gets each block; false stops it too
// (a write that failed). Both run on the calling thread.
using HeadHandler = std::function<bool(const StreamHead&)>;
using DataHandler = std::function<bool(std::string_view)>;

std::expected<StreamResult, Failure> stream(const Client& client, const Request& request,
                                            const StreamOptions& options, const HeadHandler& on_head,
                                            const DataHandler& on_data);

// The first header of that name (ASCII case ignored), if any.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name);

// A header name must be an HTTP token; a value must not hold CR, LF or NUL (it would split the
// request). Returns the reason a header is refused.
std::optional<std::string> check_header(const Header& header);

// The reply's text: UTF-8 with every malformed sequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// "Not Found" for 404, …; empty for a code without a registered phrase.
std::string_view reason_phrase(std::uint16_t status);

// "404 Not Found", or "599 <unknown status code>".
std::string status_text(std::uint16_t status);

// What the development build reads from its environment (both empty in a release build):
//   MORAVEL_DEV_CA_FILE   a PEM file trusted besides the embedded roots (the stand-in's test CA)
//   MORAVEL_DEV_HOST_MAP  "host=port,host=port": connections to such a host go to 127.0.0.1:port,
//                         with the URL, the Host header and TLS name check unchanged
struct DevOverrides {
  std::string extra_ca_pem;
  std::vector<std::string> connect_to;  // curl CURLOPT_CONNECT_TO entries
};
DevOverrides dev_overrides();

// Parses MORAVEL_DEV_HOST_MAP's value; entries that are not "name=port" are skipped.
std::vector<std::string> parse_host_map(std::string_view text);

}  // namespace moravel::http
