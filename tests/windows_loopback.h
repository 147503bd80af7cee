// Loopback servers for the Windows tests, made with Winsock directly (not
// through the code under test): a listener, and one that answers each
// connection with a fixed text.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include "platform/win_macros_off.h"

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace windows_loopback {

class Listener {
 public:
  // backlog 1 and no accepts make a port whose queue fills: a host that
  // drops the handshake of the next connection.
  explicit Listener(int backlog = 8) {
    WSADATA data{};
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    ::listen(socket_, backlog);
  }
  ~Listener() { Close(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  void Close() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    socket_ = INVALID_SOCKET;
  }
  SOCKET get() const { return socket_; }
  std::uint16_t port() const { return port_; }

 private:
  SOCKET socket_ = INVALID_SOCKET;
  std::uint16_t port_ = 0;
};

// Reads one request and answers it with the next fixed text, one connection
// each, then closes.
class FixedAnswers {
 public:
  explicit FixedAnswers(std::vector<std::string> answers) : answers_(std::move(answers)) {
    thread_ = std::thread([this] {
      for (const std::string& answer : answers_) {
        SOCKET peer = ::accept(listener_.get(), nullptr, nullptr);
        if (peer == INVALID_SOCKET) return;
        char request[4096];
        ::recv(peer, request, sizeof request, 0);
        ::send(peer, answer.data(), static_cast<int>(answer.size()), 0);
        ::shutdown(peer, SD_SEND);
        Sleep(50);
        ::closesocket(peer);
      }
    });
  }
  ~FixedAnswers() {
    listener_.Close();
    thread_.join();
  }
  FixedAnswers(const FixedAnswers&) = delete;
  FixedAnswers& operator=(const FixedAnswers&) = delete;
  std::uint16_t port() const { return listener_.port(); }
  std::string Url(const char* path) const {
    return "http://127.0.0.1:" + std::to_string(listener_.port()) + path;
  }

 private:
  Listener listener_;
  std::vector<std::string> answers_;
  std::thread thread_;
};

}  // namespace windows_loopback
