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

 private:
  friend std::unique_ptr<Process> Start(std::string_view, const std::string&,
                                        const std::vector<std::string>&, std::string*);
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

// A TCP port on 127.0.0.1 that refuses connections while the returned
// descriptor stays open (bound, not listening); close it with ::close.
int RefusedPort(int* port);

}  // namespace providers
