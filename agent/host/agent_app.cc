#include "agent/host/agent_app.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "agent/channels/send_loop.h"
#include "agent/compose/mess_channel.h"
#include "agent/host/config/settings.h"
#include "agent/host/do_init.h"
#include "agent/host/log/daily_log.h"
#include "agent/text/encoding.h"
#include "platform/event_log.h"
#include "shared/reg_settings.h"

namespace {

// Copies text into a fixed buffer when it fits; false (buffer unchanged) else.
template <std::size_t N>
bool CopyText(char (&buffer)[N], std::string_view text) {
  if (text.size() >= N) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

void LogRegistryItem(const char* name, const shared::RegItemReport& item) {
  if (item.status == shared::RegItemStatus::kSet ||
      item.status == shared::RegItemStatus::kMissing) {
    return;
  }
  char line[160];
  std::snprintf(line, sizeof line, "Registry value %s not used (%s, %u characters), default kept",
                name, shared::RegItemStatusText(item.status),
                static_cast<unsigned>(item.textLength));
  g_log.Write(line);
}

// Shows a log entry on the terminal of a debug run, as UTF-8 for the terminal.
void EchoToConsole(std::string_view entry) {
  const std::string gbk(entry);
  std::vector<char16_t> wide(gbk.size() + 1);
  ToWide(gbk.c_str(), wide.data(), wide.size(), kCodePageGbk);
  std::vector<char> utf8(3 * gbk.size() + 2);
  const std::size_t n = ToUtf8(wide.data(), utf8.data(), utf8.size());
  utf8[n] = '\n';
  std::fwrite(utf8.data(), 1, n + 1, stdout);
  std::fflush(stdout);
}

}  // namespace

CAgentApp::CAgentApp(AgentAppDeps deps)
    : m_pEnv(deps.env),
      m_pRegistry(deps.registry),
      m_errorLine(std::move(deps.errorLine)),
      m_journal(std::move(deps.journal)),
      m_service("CSTessaly", "CS Tessaly", deps.host),
      m_chain(DefaultScannerChain()),
      m_send(DefaultSendJob(deps.env, &m_strInFlight)) {
  m_service.SetHooks([this](CAgentService&, int, char**) { Run(); },
                     [this](CAgentService&) { Stop(); });
}

bool CAgentApp::InitInstance(int argc, char** argv) {
  // 1. Defaults (set by the members' initialisers). Whether this run is a
  // service, whose log also goes to the journal, is known only when the
  // command line is handled: until then the journal's entries wait.
  g_log.HoldJournal();
  // 2. The program folder; without it the log stays off.
  CopyText(m_szProgramFolder, platform::ProgramFolder(m_pEnv));
  // 3. The log folder beside the program. The service's account may own it
  // (and the registry file); no other account's folder is written into.
  const std::string serviceAccount = m_service.ServiceAccount(argc, argv);
  if (m_szProgramFolder[0] != '\0') {
    std::string refusal;
    g_log.SetFolder(m_szProgramFolder, "LOG_WC", true, serviceAccount, &refusal);
    if (!refusal.empty()) ErrorLine("CSTessaly: no log: " + refusal);
  }

  // 4. The registry settings; without the key nothing else runs.
  std::unique_ptr<platform::Registry> systemRegistry;
  platform::Registry* registry = m_pRegistry;
  if (registry == nullptr) {
    systemRegistry = platform::NewSystemRegistry(serviceAccount);
    registry = systemRegistry.get();
  }
  shared::RegSettingsReport report;
  const platform::RegResult opened =
      shared::ReadRegSettings(*registry, {m_szDsn, sizeof m_szDsn}, {m_szPwd, sizeof m_szPwd},
                              {m_szUid, sizeof m_szUid}, &report);
  if (!opened.ok()) {
    // Still no log and no command; but a service manager that restarts the
    // program must be able to tell why it ends.
    const std::string line = "CSTessaly: cannot use the " + registry->Location() + ": " +
                             platform::RegistryErrorText(opened);
    ErrorLine(line);
    m_nExitStatus = kExitConfig;
    return false;
  }
  LogRegistryItem("Item1", report.dsn);
  LogRegistryItem("Item2", report.password);
  LogRegistryItem("Item5", report.user);

  // 5. The ODBC environment.
  if (!CreateDbEnvironment()) {
    g_log.DropJournalHold();
    m_nExitStatus = kExitFailed;
    return false;
  }

  // 6. The settings every connection uses.
  SetDbSetting(g_szDsn, m_szDsn);
  SetDbSetting(g_szUid, m_szUid);
  SetDbSetting(g_szPwd, m_szPwd);
  m_bDictionaryDone = 0;

  // 7, 8. The configuration files.
  g_log.Write("Try DoInit()...");
  // The folder the log uses: a program folder too long for it reads no file.
  DoInit(m_szProgramFolder, m_pEnv, g_messChannel);
  g_log.Write("DoInit() OK!");
  // The hour marks of today survive a restart: a listed time is told once.
  if (m_szProgramFolder[0] != '\0') {
    m_strHourMarks = std::string(m_szProgramFolder) + kHourMarksFile;
    if (LoadHourMarks(m_strHourMarks, m_pEnv)) {
      char line[64];
      std::snprintf(line, sizeof line, "Hour marks of today: %d,%d", g_nPackLastHour,
                    g_nArrearsLastHour);
      g_log.Write(line);
    }
  }
  // A row a killed agent was delivering is named by the next send run.
  if (m_szProgramFolder[0] != '\0') {
    m_strInFlight = std::string(m_szProgramFolder) + kInFlightFile;
  }
  g_log.Write("InitInstance() ok.");

  // 9. The command line: install, remove, start, stop, run.
  m_nExitStatus = m_service.ProcessCommandLine(argc, argv) ? kExitOk : kExitFailed;
  g_log.DropJournalHold();  // no service ran (or its journal has them all)
  if (m_bWorkerLeft) {
    // The worker still uses the log, the token and the scanners, all of which
    // the process's destructors would tear down under it. End as a kill
    // would; the queue is built to survive that.
    if (m_hooks.endProcess) {
      m_hooks.endProcess();
    } else {
      std::fflush(nullptr);
      std::_Exit(m_nExitStatus);
    }
  }
  return false;
}

void CAgentApp::ErrorLine(const std::string& line) {
  if (m_errorLine) {
    m_errorLine(line);
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

bool CAgentApp::TakeToken() {
  if (m_bStopping) return false;
  if (!g_evWorker.Wait(kTokenWaitMs)) return false;
  // A stop that began while this waited is waiting for the token itself.
  if (m_bStopping) {
    g_evWorker.Set();
    return false;
  }
  return true;
}

void CAgentApp::StartJob(std::function<void()> job) {
  bool started = false;
  if (m_hooks.startThread) {
    started = m_hooks.startThread(std::move(job));
  } else {
    try {
      std::thread(std::move(job)).detach();
      started = true;
    } catch (const std::system_error&) {
      started = false;
    }
  }
  if (!started) {
    // The job never ran, so it cannot give the token back: do it here.
    g_log.Write("Worker thread could not start");
    g_evWorker.Set();
  }
}

void CAgentApp::Run() {
  if (m_service.IsDebug()) {
    g_log.DropJournalHold();
    g_log.SetEcho(EchoToConsole, g_nConsoleAllLogs == 0);
  } else {
    // A service's log also goes to the journal, where `journalctl -u
    // CSTessaly` shows it; the files stay as they are.
    g_log.SetJournal(m_journal ? m_journal : [](std::string_view utf8) {
      platform::WriteJournal("CSTessaly", utf8);
    });
  }
  m_service.ReportStatus(platform::ServiceState::kStartPending, 3000);
  m_service.CreateStopEvent();
  m_service.ReportStatus(platform::ServiceState::kRunning, 3000);

  const int network = m_hooks.initNetwork ? m_hooks.initNetwork() : InitNetwork();
  if (network == 0) {
    m_service.CloseStopEvent();
    return;
  }

  m_bTokenLive = true;
  g_evWorker.Set();
  g_log.Write("Begin Running...");

  // The probe uses g_hEnv like a worker does, so it holds the worker token
  // too: a stop then waits for it before freeing the environment.
  auto probe = [this] {
    if (!TakeToken()) return 0;  // a stop holds the token or has begun
    const int done = m_hooks.probe ? m_hooks.probe() : LoadDictionarySettings();
    g_evWorker.Set();
    return done;
  };
  auto waitStop = [this](unsigned ms) {
    return m_hooks.waitStop ? m_hooks.waitStop(ms) : m_service.WaitStopEvent(ms);
  };
  m_bDictionaryDone = probe();

  int tick = -1;
  // An update run whose tick found the worker busy: it runs at the next tick
  // the worker is free, ahead of any send run, so that a send run that takes
  // longer than the update period (a provider that does not answer) cannot
  // keep the scanners from running.
  bool updateOwed = false;
  for (;;) {
    const int waited = waitStop(kTickMs);
    if (waited == 1) break;
    if (waited != 0) continue;  // woken for another reason: wait again

    if (!m_bDictionaryDone) {
      m_bDictionaryDone = probe();
      continue;
    }
    ++tick;
    if (tick % (g_nLoopMinute * 6) == 0) updateOwed = true;
    const bool update = updateOwed;
    if (!update && !SendWindowOpen(g_szSendBegin, g_szSendEnd, m_pEnv->LocalNow())) continue;
    if (!update && m_sendBackoff.Holds(m_pEnv->TickCount())) continue;

    if (!TakeToken()) continue;  // the last worker still runs, or a stop began
    if (update) {
      updateOwed = false;
      StartJob([this] { MessUpdateProc(m_chain, m_pEnv, m_strHourMarks); });
    } else {
      StartJob([this] { MessSendProc(m_send, m_pEnv, &m_sendBackoff); });
    }
  }

  g_log.Write("End Running!!!");
  m_service.CloseStopEvent();
}

namespace {
// A stop reports itself to the service manager again at this period while it
// waits for a worker.
constexpr unsigned kStopPollMs = 5000;
}  // namespace

void CAgentApp::Stop() {
  if (m_bStopping.exchange(true)) {
    // A second request: the first one holds the token and frees what is shared.
    m_service.SignalStopEvent();
    return;
  }
  m_service.ReportStatus(platform::ServiceState::kStopPending, 11000);
  // A running worker still uses the environment and its connections: wait
  // for its token before freeing them, and keep the token so no new worker
  // starts. A worker that does not finish in time keeps what it uses; the
  // process end reclaims it.
  bool released = true;
  if (m_bTokenLive) {
    released = false;
    for (unsigned waited = 0; waited < m_hooks.stopWorkerWaitMs; waited += kStopPollMs) {
      if (g_evWorker.Wait(std::min(kStopPollMs, m_hooks.stopWorkerWaitMs - waited))) {
        released = true;
        break;
      }
      m_service.ReportStatus(platform::ServiceState::kStopPending, 11000);
    }
  }
  if (released) {
    FreeDbEnvironment();
  } else {
    g_log.Write("Stop: a worker is still running, the process ends without waiting for it");
    m_bWorkerLeft = true;
  }
  m_service.SignalStopEvent();
}
