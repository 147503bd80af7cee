// The agent's application object: start-up (registry settings, ODBC
// environment, configuration), then the service host's command line; and the
// service's work: the ten-second run loop that starts one worker at a time,
// and the stop request.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "agent/db/db_settings.h"
#include "agent/host/agent_service.h"
#include "agent/host/workers.h"
#include "platform/env.h"
#include "platform/registry.h"

// What the run loop waits on and starts; tests replace pieces of it to run
// hundreds of ticks in milliseconds. Empty members keep the real behaviour.
struct RunLoopHooks {
  // Waits up to milliseconds for the stop event: 1 signalled, 0 time-out.
  std::function<int(unsigned milliseconds)> waitStop;
  // Starts a job on a new thread; false when the thread could not start.
  std::function<bool(std::function<void()> job)> startThread;
  std::function<int()> probe;        // LoadDictionarySettings
  std::function<int()> initNetwork;  // InitNetwork
  // Ends the process at once; called when a stop left a worker running.
  std::function<void()> endProcess;
  // How long a stop waits for a running worker.
  unsigned stopWorkerWaitMs = 60000;
};

struct AgentAppDeps {
  platform::Env* env = platform::Env::Default();
  platform::Registry* registry = nullptr;  // null: the registry file
  ServiceHostDeps host = DefaultServiceHostDeps();
  // Where a start-up failure that no log can hold (or a log folder that is
  // refused) is told: one line, without its line end. Empty: standard error.
  std::function<void(std::string_view line)> errorLine;
  // Where a service run mirrors its main log (UTF-8). Empty: the systemd
  // journal.
  std::function<void(std::string_view utf8)> journal;
};

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
// -i, -u, -s or -e failed, or the service could not run.
inline constexpr int kExitFailed = 1;
// No usable registry file (sysexits' EX_CONFIG: a restart cannot help).
inline constexpr int kExitConfig = 78;

class CAgentApp {
 public:
  static constexpr std::size_t kProgramFolderSize = 260;  // 259 characters and the zero
  static constexpr unsigned kTickMs = 10000;
  static constexpr unsigned kTokenWaitMs = 200;

  explicit CAgentApp(AgentAppDeps deps = AgentAppDeps());
  CAgentApp(const CAgentApp&) = delete;
  CAgentApp& operator=(const CAgentApp&) = delete;

  // The whole life of the program: start-up, then the command line. Always
  // false, so that the process ends when it returns; ExitStatus() then says
  // how it went.
  bool InitInstance(int argc, char** argv);
  int ExitStatus() const { return m_nExitStatus; }

  // The run loop; returns when the stop event is signalled or start-up fails.
  void Run();
  // The stop request (from the service manager or a signal).
  void Stop();

  CAgentService& Service() { return m_service; }
  const char* ProgramFolder() const { return m_szProgramFolder; }
  int DictionaryDone() const { return m_bDictionaryDone; }
  bool StopBegun() const { return m_bStopping; }

  // --- the jobs and the loop's facilities (tests) ---
  void SetScannerChain(std::vector<ScannerStep> chain) { m_chain = std::move(chain); }
  void SetSendJob(SendJob send) { m_send = std::move(send); }
  const SendBackoff& SendRunBackoff() const { return m_sendBackoff; }
  void SetRunLoopHooks(RunLoopHooks hooks) { m_hooks = std::move(hooks); }

 private:
  void StartJob(std::function<void()> job);
  void ErrorLine(const std::string& line);
  // Takes the worker token for a job of the loop (a worker or the probe):
  // false when it is busy or a stop has begun, which owns it from then on.
  bool TakeToken();

  platform::Env* m_pEnv;
  platform::Registry* m_pRegistry;
  std::function<void(std::string_view)> m_errorLine;
  std::function<void(std::string_view)> m_journal;
  int m_nExitStatus = kExitOk;
  CAgentService m_service;
  // Connection settings, defaults until the registry gives better.
  char m_szDsn[kDsnSize] = "qorvu";
  char m_szPwd[kPwdSize] = "8067";
  char m_szUid[kUidSize] = "sa";
  char m_szProgramFolder[kProgramFolderSize] = {};
  std::string m_strHourMarks;  // the hour marks file beside the program, or empty
  std::string m_strInFlight;   // the send runs' in-flight journal beside the program, or empty
  std::atomic<int> m_bDictionaryDone{0};
  std::atomic<bool> m_bTokenLive{false};  // the loop has handed out the token
  std::atomic<bool> m_bStopping{false};   // a stop request has been taken
  std::atomic<bool> m_bWorkerLeft{false};  // a stop gave up on a running worker
  std::vector<ScannerStep> m_chain;
  SendJob m_send;
  SendBackoff m_sendBackoff;  // written by the send worker, read by the loop
  RunLoopHooks m_hooks;
};
