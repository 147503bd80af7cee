#include "testing/providers/provider_process.h"

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace providers {

namespace {

// A missing or unreadable file gives an empty string.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool WriteFile(const std::string& path, std::string_view text) {
  // Writing to a temporary file and renaming it over the target means a reader sees either the old
  // text or the whole new text, never a partial one.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) return false;
  }
  return std::rename(temp.c_str(), path.c_str()) == 0;
}

}  // namespace

// pid_ stays -1 when the child never started or was already reaped; otherwise the child is sent
// SIGTERM and waited for, so no zombie remains.
Process::~Process() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

std::vector<std::string> Process::Records() const {
  std::vector<std::string> lines;
  // Lines come from "<kind>.jsonl"; empty lines are skipped, and a missing file gives no records.
  std::istringstream in(ReadFile(folder_ + "/" + kind_ + ".jsonl"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

void Process::ClearRecords() const { std::remove((folder_ + "/" + kind_ + ".jsonl").c_str()); }

bool Process::SetControl(std::string_view json) const { return WriteFile(File("control"), json); }

std::string Process::File(std::string_view suffix) const {
  // For example kind "wechat" and suffix "port" give "<folder>/wechat.port".
  return folder_ + "/" + kind_ + "." + std::string(suffix);
}

std::string Process::ReadNamed(std::string_view suffix) const { return ReadFile(File(suffix)); }

bool Process::WriteNamed(std::string_view suffix, std::string_view text) const {
  return WriteFile(File(suffix), text);
}

// Spawns python3 with script and arguments, files named by name in folder,
// and waits up to 20 s for the port file.
std::unique_ptr<Process> Spawn(const char* script, std::vector<std::string> args,
                               std::unique_ptr<Process> process, std::string* error) {
  const std::string portFile = process->File("port");
  // A port file from an earlier run is removed so that its port cannot be read as this child's.
  std::remove(portFile.c_str());
  args.insert(args.begin(), {"python3", script});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawnp looks python3 up on PATH, and the child gets this process's current environment.
  if (::posix_spawnp(&process->pid_, "python3", nullptr, nullptr, argv.data(), environ) != 0) {
    process->pid_ = -1;
    if (error) *error = "python3 could not be started";
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = ReadFile(portFile);
    // Only a text ending in a line break counts, so a port file still being written is not read;
    // "8443\n" gives port 8443.
    if (!text.empty() && text.back() == '\n') {
      process->port_ = std::atoi(text.c_str());
      return process;
    }
    int status = 0;
    // A child that already ended is reaped here, and pid_ is cleared so the destructor does not
    // signal a reused process id.
    if (::waitpid(process->pid_, &status, WNOHANG) == process->pid_) {
      process->pid_ = -1;
      if (error) *error = "the " + process->kind_ + " stand-in ended at start";
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Returning null destroys the Process, whose destructor stops and reaps the child that is still
  // running.
  if (error) *error = "the " + process->kind_ + " stand-in did not start listening";
  return nullptr;
}

std::unique_ptr<Process> Start(std::string_view kind, const std::string& folder,
                               const std::vector<std::string>& arguments, std::string* error) {
  // The constructor is private, so the object is created here, where the function is a friend.
  std::unique_ptr<Process> process(new Process(std::string(kind), folder));
  std::vector<std::string> args = {process->kind_, "--dir", folder};
  args.insert(args.end(), arguments.begin(), arguments.end());
  return Spawn(QORVU_PROVIDER_SCRIPT, std::move(args), std::move(process), error);
}

std::unique_ptr<Process> StartLatencyProxy(const std::string& folder, int targetPort, int oneWayMs,
                                           std::string* error) {
  std::unique_ptr<Process> process(new Process("proxy", folder));
  std::vector<std::string> args = {"--dir", folder, "--target", std::to_string(targetPort),
                                   "--delay", std::to_string(oneWayMs)};
  return Spawn(QORVU_LATENCY_PROXY_SCRIPT, std::move(args), std::move(process), error);
}

// Binding to port 0 of the loopback address lets the system choose a free port, which getsockname
// then reads back. The socket never listens, so connections to it are refused. On failure -1 is
// returned and *port is not set.
int RefusedPort(int* port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

}  // namespace providers
