// Runs one provider stand-in (provider_standin.py) as a child process for a
// test or a benchmark: starts it, waits until it listens, stops it when the
// object goes away. Also reads what it recorded and sets its fault mode.
//
//   auto wechat = providers::Start("wechat", folder, {"--tls"}, &error);
//   ASSERT_TRUE(wechat) << error;
//   wechat->SetControl(R"({"fault":"http500"})");
//   ... port(), Records() ...
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace providers {

class Process {
 public:
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int port() const { return port_; }
  // The test CA that signed the server certificate (for SSL_CERT_FILE).
  std::string CaFile() const { return folder_ + "/ca.pem"; }
  // One JSON line per accepted message, oldest first.
  std::vector<std::string> Records() const;
  void ClearRecords() const;
  // Replaces the control file the stand-in reads at every request
  // ("" clears it): {"fault":"slow:800"}, {"expires_in":30}, ...
  bool SetControl(std::string_view json) const;
  // The path of the stand-in's file with the given suffix ("port", "stats"),
  // its text (empty when missing), and a new text for it.
  std::string File(std::string_view suffix) const;
  std::string ReadNamed(std::string_view suffix) const;
  bool WriteNamed(std::string_view suffix, std::string_view text) const;

 private:
  friend std::unique_ptr<Process> Start(std::string_view, const std::string&,
                                        const std::vector<std::string>&, std::string*);
  friend std::unique_ptr<Process> StartLatencyProxy(const std::string&, int, int, std::string*);
  friend std::unique_ptr<Process> Spawn(const char*, std::vector<std::string>,
                                        std::unique_ptr<Process>, std::string*);
  Process(std::string kind, std::string folder) : kind_(std::move(kind)), folder_(std::move(folder)) {}
  std::string kind_;
  std::string folder_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// Starts the stand-in of kind "wechat", "sms" or "tencent" with its files in
// folder (created by the caller) and waits up to 20 s for its port. Null with
// the reason in error when it does not come up.
std::unique_ptr<Process> Start(std::string_view kind, const std::string& folder,
                               const std::vector<std::string>& arguments, std::string* error);

// Runs the latency relay (testing/latency_proxy/latency_proxy.py) on a port
// of its own in front of 127.0.0.1:targetPort, delaying every chunk by
// oneWayMs in each direction; its files are proxy.* in folder, its counts of
// connections and client flights in ReadNamed("stats"), and WriteNamed("delay",
// "50") changes the delay for later connections.
std::unique_ptr<Process> StartLatencyProxy(const std::string& folder, int targetPort, int oneWayMs,
                                           std::string* error);

// A TCP port on 127.0.0.1 that refuses connections while the returned
// descriptor stays open (bound, not listening); close it with ::close.
int RefusedPort(int* port);

}  // namespace providers
