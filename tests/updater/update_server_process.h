// The stand-in update server (testing/update_server/update_server.py) as a
// child process for one test: it serves a release folder on a loopback port
// and is ended when the object goes away. Releases are built with the
// stand-in's own tool, make_release.py.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace update_test {

// The source tree: from the environment ctest sets, else the one the program
// was built from (a benchmark started by hand).
inline std::string SourceDir() {
  const char* dir = std::getenv("QORVU_SOURCE_DIR");
#ifdef QORVU_BUILT_FROM
  if (dir == nullptr) dir = QORVU_BUILT_FROM;
#endif
  return dir != nullptr ? dir : ".";
}

inline std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs make_release.py with the given arguments; true on success.
inline bool MakeRelease(const std::string& out, const std::vector<std::string>& args) {
  std::string command = "python3 " + ShellQuote(SourceDir() + "/testing/update_server/make_release.py") +
                        " " + ShellQuote(out);
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  return std::system(command.c_str()) == 0;
}

inline void WriteFile(const std::string& path, const std::string& data) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << data;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class UpdateServerProcess {
 public:
  // Serves root; behaviours and log are files of the stand-in (see its usage).
  // With a certificate and key it serves https.
  UpdateServerProcess(const std::string& root, const std::string& behaviours, const std::string& log,
                      const std::string& certificate = "", const std::string& key = "") {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = SourceDir() + "/testing/update_server/update_server.py";
    std::vector<std::string> args = {"python3", script, root, "--behaviours", behaviours, "--log", log,
                                     "--exit-with-parent"};
    if (!certificate.empty()) args.insert(args.end(), {"--tls", certificate, key});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::FILE* reader = ::fdopen(out[0], "r");
    char line[64] = {};
    if (reader != nullptr && std::fgets(line, sizeof line, reader) != nullptr) {
      std::sscanf(line, "PORT %d", &port_);
    }
    if (reader != nullptr) std::fclose(reader);
  }
  ~UpdateServerProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  UpdateServerProcess(const UpdateServerProcess&) = delete;
  UpdateServerProcess& operator=(const UpdateServerProcess&) = delete;

  int port() const { return port_; }
  bool ok() const { return pid_ > 0 && port_ > 0; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// nginx from Debian serving a release folder as static files on a free
// loopback port, in one process of its own (no daemon, no workers), with
// everything it writes kept in work.
class NginxProcess {
 public:
  NginxProcess(const std::string& root, const std::string& work) {
    port_ = FreePort();
    const std::string config = work + "/nginx.conf";
    WriteFile(config,
              "daemon off;\nmaster_process off;\nerror_log " + work + "/error.log;\npid " + work +
                  "/nginx.pid;\nevents {}\nhttp {\n  access_log " + work + "/access.log;\n"
                  "  client_body_temp_path " + work + ";\n  proxy_temp_path " + work + ";\n"
                  "  fastcgi_temp_path " + work + ";\n  uwsgi_temp_path " + work + ";\n"
                  "  scgi_temp_path " + work + ";\n  server {\n    listen 127.0.0.1:" +
                  std::to_string(port_) + ";\n    root " + root + ";\n  }\n}\n");
    std::vector<std::string> args = {"/usr/sbin/nginx", "-p", work, "-c", config};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Ready once it accepts connections.
    for (int i = 0; i < 100 && pid_ > 0 && !Accepts(port_); ++i) ::usleep(50000);
  }
  ~NginxProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  NginxProcess(const NginxProcess&) = delete;
  NginxProcess& operator=(const NginxProcess&) = delete;

  int port() const { return port_; }
  bool ok() const { return pid_ > 0 && Accepts(port_); }

 private:
  static sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }
  static int FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
  }
  static bool Accepts(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace update_test
