#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varno::shell::testing {

// A running tests/peer.py: started by the constructor, ended by the destructor.
class TestPeer {
 public:
  // A proxy tunnels CONNECT and forwards absolute-form requests; an https_proxy does so over TLS.
  enum class Kind { https, stranger_https, http, proxy, https_proxy };

  explicit TestPeer(Kind kind);
  ~TestPeer();
  TestPeer(const TestPeer&) = delete;
  TestPeer& operator=(const TestPeer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" + path, or http:// for a plain peer or proxy.
  std::string url(std::string_view path) const;

  struct Event {
    std::vector<std::string> words;
    // When the peer saw it, on the steady clock.
    std::chrono::steady_clock::time_point at;
  };
  // The peer's next event line, if one comes within `limit`.
  std::optional<Event> next_event(std::chrono::milliseconds limit = std::chrono::seconds(10));

 private:
  std::optional<std::string> read_line(std::chrono::milliseconds limit);

  Kind kind_;
  int pid_ = -1;
  int output_ = -1;
  int port_ = 0;
  std::string buffered_;
};

// Clears the proxy variables and hides the desktop from GLib's proxy resolver (which then reads the variables
// alone), so that loopback requests go direct whatever the environment. Before the first request.
void clear_proxy_variables();

// The process's threads of the given name.
int threads_named(const std::string& name);

}  // namespace varno::shell::testing
