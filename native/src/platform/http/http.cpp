/*
 * Performs blocking HTTP requests over libcurl, with connections, DNS results and TLS sessions
 * shared by the whole process. A client ties its options to that pool and to a block of trusted
 * root certificates, so it has to be made before a transfer can run. The streaming call checks the
 * request, sets up a fresh curl handle and runs it; curl then calls back with header lines, body
 * blocks and progress ticks, which all work on one state object. The buffered call is the same
 * transfer with a handler that collects the body. Text helpers and development overrides complete
 * it.
 */
#include "platform/http/http.hpp"

#include "platform/regular_file.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

extern "C" {
// The certificates are the bytes between these two symbols. There is no terminator to rely on, so
// the length is always taken as end minus begin.
extern const char moravel_embedded_roots_begin[];
extern const char moravel_embedded_roots_end[];
}

namespace moravel::http {

namespace {

using Clock = std::chrono::steady_clock;

bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower case, so one range test covers both. Neighbours
  // stay out: '@' becomes '`', just below 'a', and '[' becomes '{', just above 'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Independent of the locale, unlike std::tolower, so header names compare the same way everywhere.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The end also loses CR and LF because curl hands over header lines with their line ending still
  // attached.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

}  // namespace

struct Trust {
  std::string ca_blob;                  // embedded roots, plus the dev CA file when given
  std::vector<std::string> connect_to;  // dev host map
};

// The process-wide pool: one share handle whose connection cache, DNS cache and TLS sessions
// every transfer uses. curl calls the lock functions around each use of a shared part.
struct Pool {
  CURLSH* share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own enum value. The destructor body
  // runs before members are destroyed, so these still exist when curl_share_cleanup calls the lock
  // functions a last time.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Pool() = default;
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  ~Pool() {
    if (share != nullptr) curl_share_cleanup(share);
  }
};

namespace {

// The access kind is ignored, so readers exclude each other as well. The lock stays held after
// this returns, until curl calls share_unlock with the same kind of data.
void share_lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].lock();
}
void share_unlock(CURL*, curl_lock_data data, void* user) {
  static_cast<Pool*>(user)->locks[static_cast<size_t>(data)].unlock();
}

std::expected<std::shared_ptr<Pool>, std::string> build_pool() {
  if (CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK)
    return std::unexpected(std::string(curl_easy_strerror(rc)));
  auto pool = std::make_shared<Pool>();
  pool->share = curl_share_init();
  if (pool->share == nullptr) return std::unexpected(std::string("curl_share_init failed"));
  curl_share_setopt(pool->share, CURLSHOPT_LOCKFUNC, share_lock);
  curl_share_setopt(pool->share, CURLSHOPT_UNLOCKFUNC, share_unlock);
  // curl keeps this raw pointer for the lock callbacks, so the Pool must stay at one address. It
  // lives on the heap behind a shared_ptr and cannot be copied.
  curl_share_setopt(pool->share, CURLSHOPT_USERDATA, pool.get());
  for (curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (CURLSHcode rc = curl_share_setopt(pool->share, CURLSHOPT_SHARE, d); rc != CURLSHE_OK)
      return std::unexpected(std::string(curl_share_strerror(rc)));
  }
  return pool;
}

// Built once; a failed build is tried again by the next client.
std::expected<std::shared_ptr<Pool>, std::string> shared_pool() {
  static std::mutex mutex;
  static std::shared_ptr<Pool> pool;
  // Held during the build too, so that clients made at the same moment get one pool and
  // curl_global_init is not entered twice at once.
  std::lock_guard lock(mutex);
  if (pool) return pool;
  auto built = build_pool();
  if (built) pool = *built;
  return built;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
// A curl header list freed with its scope.
struct SList {
  curl_slist* head = nullptr;
  SList() = default;
  SList(const SList&) = delete;
  SList& operator=(const SList&) = delete;
  ~SList() { curl_slist_free_all(head); }
  bool append(const std::string& line) {
    // On failure curl returns null and leaves the old list as it was. Storing the result in head
    // only after the test keeps that list reachable for the destructor.
    curl_slist* next = curl_slist_append(head, line.c_str());
    if (next == nullptr) return false;
    head = next;
    return true;
  }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

// State of one transfer, shared with curl's callbacks.
struct Transfer {
  const StreamOptions* options = nullptr;
  const HeadHandler* on_head = nullptr;
  const DataHandler* on_data = nullptr;
  StreamResult result;
  std::vector<Header> pending;  // headers of the head being received
  std::uint16_t pending_status = 0;
  bool head_done = false;
  bool stopped_by_caller = false;
  Clock::time_point start = Clock::now();
  Clock::time_point last_data = Clock::now();
  std::string abort_reason;  // why the progress callback ended the transfer
  bool cancelled = false;
};

// Header lines arrive one at a time: a status line starts a head, field lines collect in pending,
// and an empty line completes it. Returning anything other than n makes curl end the transfer with
// an error.
size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new head begins (a 100 Continue comes before the final one).
    t->pending.clear();
    t->pending_status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      unsigned v = 0;
      size_t i = sp + 1;
      // For "HTTP/1.1 404 Not Found" the digits after the first space build 4, 40, 404; the reason
      // phrase is not kept. With no digits the status stays 0, and the head is not accepted below.
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) v = v * 10 + (line[i] - '0');
      t->pending_status = static_cast<std::uint16_t>(v);
    }
    return n;
  }
  if (trim_ows(line).empty()) {
    // Interim heads are passed over: after "100 Continue" the empty line finds 100 and does
    // nothing, and the next status line clears pending. Once the final head is in, head_done also
    // keeps trailer fields of a chunked body out of the result.
    if (t->pending_status >= 200 && !t->head_done) {
      t->head_done = true;
      t->last_data = Clock::now();
      t->result.head.status = t->pending_status;
      t->result.head.headers = std::move(t->pending);
      // Looked up in the result because pending has just been moved from. A value that is empty or
      // holds a non-digit leaves content_length unset.
      if (auto cl = find_header(t->result.head.headers, "Content-Length")) {
        std::uint64_t v = 0;
        bool ok = !cl->empty();
        for (char c : *cl) {
          if (c < '0' || c > '9') ok = false;
          else v = v * 10 + static_cast<std::uint64_t>(c - '0');
        }
        if (ok) t->result.head.content_length = v;
      }
      if (t->on_head != nullptr && *t->on_head && !(*t->on_head)(t->result.head)) {
        t->stopped_by_caller = true;
        return 0;  // ends the transfer before the body
      }
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && !t->head_done)
    t->pending.push_back({std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  t->last_data = Clock::now();
  // Also tested here so that a cancel takes effect at the next block, without waiting for a
  // progress tick.
  if (t->options->cancel != nullptr && t->options->cancel->load(std::memory_order_relaxed)) {
    t->cancelled = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (t->on_data != nullptr && *t->on_data && !(*t->on_data)(std::string_view(data, n))) {
    t->stopped_by_caller = true;
    return CURL_WRITEFUNC_ERROR;
  }
  // Counted after the handler has accepted the block, so body_bytes leaves out a block that was
  // refused.
  t->result.body_bytes += n;
  return n;
}

// curl calls this during the transfer, about once a second even when nothing moves, which lets it
// notice a stalled connection. The limits can therefore run over by roughly that much. A nonzero
// return aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  const auto now = Clock::now();
  const StreamOptions& o = *t->options;
  if (o.cancel != nullptr && o.cancel->load(std::memory_order_relaxed)) {
    t->cancelled = true;
    return 1;
  }
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  // Measured from the creation of the Transfer, so name lookup, connecting and sending the request
  // all count. A limit of zero turns the check off.
  if (!t->head_done && o.head_timeout.count() > 0 && now - t->start > o.head_timeout) {
    t->abort_reason = fmt::format("Operation timed out after {} milliseconds waiting for the response head",
                                  duration_cast<milliseconds>(now - t->start).count());
    return 1;
  }
  // Takes over once the head is in. last_data is set when the head completes and again at each
  // block, so a long download may run on as long as data keeps coming.
  if (t->head_done && o.idle_timeout.count() > 0 && now - t->last_data > o.idle_timeout) {
    t->abort_reason = fmt::format("Operation timed out: no data for {} milliseconds",
                                  duration_cast<milliseconds>(now - t->last_data).count());
    return 1;
  }
  return 0;
}

// Sets the method and body; curl's own Content-Type for form-encoded bodies is never sent.
void set_method_and_body(CURL* h, const Request& r, curl_mime* mime) {
  const bool has_body = r.body.has_value();
  // A form wins over a raw body. MIMEPOST already implies POST, so another method only replaces
  // the verb on the request line.
  if (mime != nullptr) {
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime);
    if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    return;
  }
  if (r.method == "GET" && !has_body) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    return;
  }
  // NOBODY tells curl that no response body follows. Setting just the verb to HEAD would leave
  // curl waiting for the bytes announced by Content-Length.
  if (r.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return;
  }
  // These three methods send an explicit empty body when none is given. The pointer must not be
  // null then, or curl would try to fetch the body through its read callback.
  if (has_body || r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
    // POSTFIELDS with an explicit size sends the bytes as they are (NUL included).
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(has_body ? r.body->size() : 0));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, has_body ? r.body->data() : "");
  }
  // POSTFIELDS has set the verb to POST, and without it the default is GET, so other methods put
  // their own name in place. A DELETE without a body thus goes out as a plain GET-style request
  // named DELETE.
  if (r.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, r.method.c_str());
}

std::string describe(CURLcode rc, const char* errbuf) {
  // The error buffer usually says more than the code's general text, but curl does not fill it for
  // each error.
  if (errbuf[0] != '\0') return std::string(trim_ows(errbuf));
  return curl_easy_strerror(rc);
}

}  // namespace

std::expected<Client, std::string> make_client(const ClientOptions& options) {
  auto pool = shared_pool();
  if (!pool) return std::unexpected(pool.error());
  auto trust = std::make_shared<Trust>();
  // Read anew for each client, so a change in the environment affects clients made later and not
  // existing ones.
  DevOverrides dev = dev_overrides();
  trust->ca_blob.reserve(static_cast<size_t>(moravel_embedded_roots_end - moravel_embedded_roots_begin) +
                         dev.extra_ca_pem.size() + 1);
  trust->ca_blob.assign(moravel_embedded_roots_begin,
                        static_cast<size_t>(moravel_embedded_roots_end - moravel_embedded_roots_begin));
  if (!dev.extra_ca_pem.empty()) {
    // Keeps the last line of the embedded roots and the first line of the added PEM text apart, as
    // PEM markers need lines of their own. The reserve above includes this byte.
    trust->ca_blob.push_back('\n');
    trust->ca_blob += dev.extra_ca_pem;
  }
  trust->connect_to = std::move(dev.connect_to);
  return Client{options, *pool, std::move(trust)};
}

// Blocks until the transfer ends. An HTTP error status such as 404 is a normal result, since curl
// is not told to fail on it; a Failure means the request was refused here or the transfer broke. A
// stop asked for by a handler is also a result, with stopped set.
std::expected<StreamResult, Failure> stream(const Client& client, const Request& request,
                                            const StreamOptions& options, const HeadHandler& on_head,
                                            const DataHandler& on_data) {
  auto fail = [](Stage stage, std::string text) {
    return std::unexpected(Failure{stage, std::move(text), 0, false});
  };
  if (!client.pool || !client.trust) return fail(Stage::Send, "HTTP client not initialised");
  if (request.method.empty() || !std::all_of(request.method.begin(), request.method.end(),
                                              [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return fail(Stage::Send, fmt::format("invalid HTTP method: {}", request.method));
  // The explicit length 3 is needed to include the NUL in the search set. A NUL in the URL would
  // otherwise cut it short at c_str() below.
  if (request.url.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return fail(Stage::Send, "invalid URL: contains CR, LF or NUL");

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(Stage::Send, "curl_easy_init failed");
  CURL* h = easy.get();

  // Headers: the caller's, in order, then an empty Expect (no 100-continue round trip); a raw
  // body without a declared type gets no Content-Type at all.
  SList list;
  for (const Header& hd : request.headers) {
    // Checked before the line is built, because a CR or LF in a value would split it into further
    // header lines.
    if (auto why = check_header(hd)) return fail(Stage::Send, *why);
    // "Name;" is curl's way to send a header with an empty value.
    if (!list.append(hd.value.empty() ? hd.name + ";" : hd.name + ": " + hd.value))
      return fail(Stage::Send, "out of memory");
  }
  list.append("Expect:");
  if (request.body && !find_header(request.headers, "Content-Type")) list.append("Content-Type:");
  // The Range header is ours, not curl's resume: curl would fail on a 200 reply, while the caller
  // wants to see it and start over.
  if (options.resume_from > 0) list.append(fmt::format("Range: bytes={}-", options.resume_from));

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  if (request.form) {
    mime.reset(curl_mime_init(h));
    for (const FormPart& p : request.form->parts) {
      for (std::string_view field : {std::string_view(p.name), std::string_view(p.file_name.value_or("")),
                                     std::string_view(p.content_type.value_or(""))}) {
        if (field.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
          return fail(Stage::Send, fmt::format("invalid multipart field: {}", field));
      }
      curl_mimepart* part = curl_mime_addpart(mime.get());
      curl_mime_name(part, p.name.c_str());
      // curl copies these bytes, and the explicit size lets a part contain NUL.
      curl_mime_data(part, p.data.data(), p.data.size());
      if (p.file_name) curl_mime_filename(part, p.file_name->c_str());
      if (p.content_type && curl_mime_type(part, p.content_type->c_str()) != CURLE_OK)
        return fail(Stage::Send, fmt::format("invalid content type: {}", *p.content_type));
    }
  }

  const Pool& pool = *client.pool;
  char errbuf[CURL_ERROR_SIZE] = {0};
  Transfer t;
  t.options = &options;
  t.on_head = &on_head;
  t.on_data = &on_data;

  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_SHARE, pool.share);
  // Keeps curl from using signals for timeouts, which do not work reliably in a program with
  // several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // A redirect is handed to the caller as an ordinary response, with its Location header among the
  // others.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, client.options.allow_plain_http ? "http,https" : "https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // An empty proxy text turns off the proxy variables of the environment.
  if (client.options.ignore_environment_proxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list.head);
  // Trust: the embedded roots only. Clearing CAINFO and CAPATH keeps curl from adding the
  // bundle and folder it was built with.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  const Trust& trust = *client.trust;
  // NOCOPY makes curl read the certificates straight from ca_blob, so the string must not change
  // or go away during the transfer. The client's shared Trust keeps it alive.
  curl_blob blob{const_cast<char*>(trust.ca_blob.data()), trust.ca_blob.size(), CURL_BLOB_NOCOPY};
  curl_easy_setopt(h, CURLOPT_CAINFO_BLOB, &blob);
  // The first setting checks the certificate chain against the blob, and the value 2 in the next
  // requires the certificate to match the host name of the URL.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // curl does not copy this list, so it has to stay in scope until the transfer is over. An entry
  // changes only where the connection goes: the TLS check and the Host header still use the host
  // of the URL.
  SList connect_to;
  for (const std::string& entry : trust.connect_to) connect_to.append(entry);
  if (connect_to.head != nullptr) curl_easy_setopt(h, CURLOPT_CONNECT_TO, connect_to.head);
  if (client.options.connect_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.options.connect_timeout.count()));
  if (client.options.total_timeout.count() > 0)
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(client.options.total_timeout.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  // Progress reporting is off by default; without this line on_progress would not run, and neither
  // would the head and idle timeouts.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  set_method_and_body(h, request, mime.get());

  CURLcode rc = curl_easy_perform(h);
  // Must come before the test of rc, because a handler's stop reaches curl as a callback error and
  // would look like a failed transfer.
  if (t.stopped_by_caller) {
    t.result.stopped = true;
    return std::move(t.result);
  }
  if (rc != CURLE_OK) {
    Failure f;
    // The stage tells the caller whether a response had begun. After the head, the failure also
    // carries its status; before it, the status is 0.
    f.stage = t.head_done ? Stage::Read : Stage::Send;
    f.status = t.head_done ? t.result.head.status : 0;
    f.cancelled = t.cancelled;
    f.timed_out = rc == CURLE_OPERATION_TIMEDOUT;
    // The more specific cause comes first: after a cancel or an expired limit, curl itself would
    // report only that a callback ended the transfer.
    if (t.cancelled) f.description = "transfer cancelled";
    else if (!t.abort_reason.empty()) f.description = t.abort_reason;
    else f.description = describe(rc, errbuf);
    return std::unexpected(std::move(f));
  }
  if (!t.head_done) return fail(Stage::Send, "no HTTP response head received");
  return std::move(t.result);
}

std::expected<Response, Failure> perform(const Client& client, const Request& request) {
  Response response;
  StreamOptions options;
  // The empty head handler tests false in on_header_line and is skipped. The body is collected in
  // memory without a size limit, and a transfer that fails midway discards what had arrived.
  auto result = stream(client, request, options, {}, [&](std::string_view block) {
    response.body.append(block);
    return true;
  });
  if (!result) return std::unexpected(result.error());
  response.status = result->head.status;
  response.headers = std::move(result->head.headers);
  return response;
}

// With duplicate names the first one wins. The view points into the vector's strings, so it is
// valid only while they are unchanged. A header that is present but empty gives an empty view, not
// nullopt.
std::optional<std::string_view> find_header(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& h : headers)
    if (iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

// Returns the error text, or nullopt when the header can be sent. The text for a bad value names
// the header but leaves the value out.
std::optional<std::string> check_header(const Header& header) {
  if (header.name.empty() || !std::all_of(header.name.begin(), header.name.end(), [](char c) {
        return is_token_char(static_cast<unsigned char>(c));
      }))
    return fmt::format("invalid header name: {}", header.name);
  if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    return fmt::format("invalid value of header {}: contains CR, LF or NUL", header.name);
  return std::nullopt;
}

// Expects the whole text at once. A character split between two calls would turn into replacement
// characters on both sides, so body blocks need joining first.
std::string decode_utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (rules of the Unicode standard, table 3-7);
    // a maximal invalid prefix becomes one replacement character.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    // Reached by bytes that cannot start a character: stray continuation bytes, 0xC0 and 0xC1, and
    // those above 0xF4. Each gives its own replacement.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const unsigned char b = s[i + k];
      // Only the second byte has a narrowed range. It rules out overlong forms after 0xE0 and
      // 0xF0, surrogates after 0xED, and values above U+10FFFF after 0xF4.
      const unsigned char l = (k == 1) ? lo : 0x80, u = (k == 1) ? hi : 0xBF;
      if (b < l || b > u) break;
    }
    if (k == len) out.append(in.substr(i, len));
    else out += kReplacement;
    // Moves past the accepted bytes only, so the byte that broke the sequence is read again as a
    // possible start. E2 82 41 stops at k = 2, gives one replacement, and then 'A' comes out
    // intact. As k is at least 1, the loop always advances.
    i += k;
  }
  return out;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    // The empty view marks an unlisted status, and status_text relies on it: 599 becomes "599
    // <unknown status code>".
    default: return {};
  }
}

std::string status_text(std::uint16_t status) {
  std::string_view phrase = reason_phrase(status);
  return fmt::format("{} {}", status, phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::vector<std::string> parse_host_map(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    std::string_view entry = trim_ows(text.substr(0, comma));
    // Advanced before the checks, so that each continue below moves on to the next pair. Without a
    // comma the rest becomes empty and the loop ends.
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    auto eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view host = trim_ows(entry.substr(0, eq)), port = trim_ows(entry.substr(eq + 1));
    if (host.empty() || port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        !std::all_of(host.begin(), host.end(), [](char c) {
          return is_token_char(static_cast<unsigned char>(c)) && c != ':';
        }))
      continue;
    // Any port of that host goes to the loopback port.
    out.push_back(fmt::format("{}::127.0.0.1:{}", host, port));
  }
  return out;
}

// The environment is consulted only when MORAVEL_DEV_BUILD is nonzero. Other builds return empty
// overrides, which leaves make_client with the embedded roots and no host mapping.
DevOverrides dev_overrides() {
  DevOverrides out;
#if MORAVEL_DEV_BUILD
  if (const char* ca = std::getenv("MORAVEL_DEV_CA_FILE"); ca != nullptr && *ca != '\0') {
    // A file that cannot be read counts as no extra certificates, and the client is still made.
    out.extra_ca_pem = read_regular_file(ca, 4 * 1024 * 1024).value_or(std::string());
  }
  if (const char* map = std::getenv("MORAVEL_DEV_HOST_MAP"); map != nullptr) out.connect_to = parse_host_map(map);
#endif
  return out;
}

}  // namespace moravel::http
