// Test support: a small HTTPS server on 127.0.0.1 that plays a broken or hostile server (a body
// without end, a trickle, a reply cut short). It presents the stand-in cloud's certificate, so a
// development build trusts it once use_standin_cloud() has run, and it sends a host name of that
// certificate (e.g. "hostile.oss.test") to itself through MORAVEL_DEV_HOST_MAP for as long as it
// lives. Every connection runs the test's script on a thread of its own after the request head
// has been read. For suites registered with moravel_use_standin_cloud().
#pragma once

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace moravel::test_support {

class HostileServer {
 public:
  class Connection {
   public:
    // The request line and headers as received.
    const std::string& request() const { return request_; }
    // Sends bytes; false once the client has hung up or the server is being stopped.
    bool send(std::string_view bytes) {
      while (!bytes.empty()) {
        if (server_.stopping_) return false;
        int n = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<size_t>(n));
        sent_ += static_cast<size_t>(n);
      }
      return true;
    }
    // Waits (a trickling server); false when the server is stopped meanwhile.
    bool pause(std::chrono::milliseconds d) {
      std::unique_lock lock(server_.mutex_);
      return !server_.stopped_.wait_for(lock, d, [&] { return server_.stopping_.load(); });
    }
    size_t sent() const { return sent_; }

   private:
    friend class HostileServer;
    Connection(HostileServer& server, SSL* ssl) : server_(server), ssl_(ssl) {}
    HostileServer& server_;
    SSL* ssl_;
    std::string request_;
    size_t sent_ = 0;
  };
  using Script = std::function<void(Connection&)>;

  HostileServer(std::string host, Script script) : host_(std::move(host)), script_(std::move(script)) {
    ::signal(SIGPIPE, SIG_IGN);  // a client that hangs up fails the write instead
    const std::filesystem::path state(MORAVEL_STANDIN_STATE);
    ctx_ = SSL_CTX_new(TLS_server_method());
    if (ctx_ == nullptr || SSL_CTX_use_certificate_chain_file(ctx_, (state / "server.pem").c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, (state / "server.key").c_str(), SSL_FILETYPE_PEM) != 1)
      throw std::runtime_error("the stand-in's certificate cannot be loaded (is it running?)");
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    port_ = ntohs(addr.sin_port);
    const char* map = std::getenv("MORAVEL_DEV_HOST_MAP");
    saved_map_ = map != nullptr ? map : "";
    std::string mapped = host_ + "=" + std::to_string(port_);
    ::setenv("MORAVEL_DEV_HOST_MAP", (saved_map_.empty() ? mapped : saved_map_ + "," + mapped).c_str(), 1);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~HostileServer() {
    stopping_ = true;
    {
      std::lock_guard lock(mutex_);
      stopped_.notify_all();
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);  // a blocked write ends
    }
    ::shutdown(listener_, SHUT_RDWR);  // accept() returns
    acceptor_.join();
    for (std::thread& t : handlers_) t.join();
    ::close(listener_);
    SSL_CTX_free(ctx_);
    ::setenv("MORAVEL_DEV_HOST_MAP", saved_map_.c_str(), 1);
  }

  HostileServer(const HostileServer&) = delete;
  HostileServer& operator=(const HostileServer&) = delete;

  std::string url(std::string_view path) const { return "https://" + host_ + std::string(path); }
  int connections() const { return connections_; }

 private:
  void accept_loop() {
    while (!stopping_) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      std::lock_guard lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      ++connections_;
      open_.push_back(fd);
      handlers_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) == 1) {
      Connection c(*this, ssl);
      char buffer[4096];
      while (c.request_.find("\r\n\r\n") == std::string::npos && c.request_.size() < 65536) {
        int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) break;
        c.request_.append(buffer, static_cast<size_t>(n));
      }
      if (c.request_.find("\r\n\r\n") != std::string::npos) script_(c);
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    std::lock_guard lock(mutex_);
    std::erase(open_, fd);
    ::close(fd);
  }

  std::string host_;
  Script script_;
  SSL_CTX* ctx_ = nullptr;
  int listener_ = -1;
  int port_ = 0;
  std::string saved_map_;
  std::thread acceptor_;
  std::vector<std::thread> handlers_;
  std::vector<int> open_;
  std::mutex mutex_;
  std::condition_variable stopped_;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
};

}  // namespace moravel::test_support
