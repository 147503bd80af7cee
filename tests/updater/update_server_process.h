// The stand-in update server (testing/update_server/update_server.py) as a
// child process for one test: it serves a release folder on a loopback port
// and is ended when the object goes away. Releases are built with the
// stand-in's own tool, make_release.py.
#pragma once

#include <signal.h>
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

inline std::string SourceDir() {
  const char* dir = std::getenv("QORVU_SOURCE_DIR");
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
  UpdateServerProcess(const std::string& root, const std::string& behaviours, const std::string& log) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string script = SourceDir() + "/testing/update_server/update_server.py";
    std::vector<std::string> args = {"python3", script, root, "--behaviours", behaviours, "--log", log};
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

}  // namespace update_test
