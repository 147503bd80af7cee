// QorvuServerUpdate: checks the installed versions, lists what the vendor's
// update server offers and applies it, in a terminal window or, with
// --check / --update, as lines of text.
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/dialog_window.h"
#include "platform/env.h"
#include "platform/network.h"
#include "platform/registry.h"
#include "platform/service_manager.h"
#include "updater/dialog_window.h"
#include "updater/line_mode.h"
#include "updater/server_update.h"
#include "updater/terminal_window.h"

namespace {

// Used when neither the environment nor a switch names a server.
constexpr const char kDefaultPrimary[] = "telecom.update.velkar.example";
constexpr const char kDefaultAlternate[] = "netcom.update.velkar.example";

constexpr const char kUsage[] =
    "Usage: QorvuServerUpdate [--check | --update] [options]\n"
    "\n"
    "Without --check or --update the program opens its window in the terminal.\n"
    "\n"
    "  --check            run the checks, print the list and the status line, and exit:\n"
    "                     0 nothing to update, 10 updates pending, 1 a check failed\n"
    "  --update           run the checks and apply every pending update without asking,\n"
    "                     printing each row as it changes; exit 0 when all went well,\n"
    "                     1 when a step failed, 3 when all was applied but a service\n"
    "                     stop/start or a script batch failed\n"
    "  --server ADDR      primary update server, host[:port] or https://host[:port]\n"
    "                     (TLS, certificate verified; QORVU_UPDATE_SERVER;\n"
    "                     default telecom.update.velkar.example)\n"
    "  --alternate ADDR   alternate update server for network choice 1, which\n"
    "                     fetches every script and component from it\n"
    "                     (QORVU_UPDATE_SERVER2; default netcom.update.velkar.example;\n"
    "                     beside an https primary a plain one is used only when named)\n"
    "  --web-unit UNIT    systemd unit of the web server that runs the web module\n"
    "                     (QORVU_WEB_UNIT; default apache2)\n"
    "  --service-wait S   how long a service may take to stop or to start, in seconds\n"
    "                     (default 120); one still pending then counts as failed\n"
    "  --help             this text\n"
    "\n"
    "Database settings come from the registry file (QORVU_REGISTRY, default\n"
    "/etc/qorvu/registry); the network choice is kept in Qorvu.rut beside the program.\n"
    "Texts are printed in UTF-8 when the locale is UTF-8, else in GBK.\n";

// An empty variable counts as unset, so the fallback is used.
const char* EnvOr(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return (value != nullptr && *value != '\0') ? value : fallback;
}

// A whole number of seconds from 1 to a day.
bool ParseSeconds(std::string_view text, int* seconds) {
  // At most five digits keeps value within int before the range check; "90" gives 90, and "0" and
  // "86401" fail.
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > 86400) return false;
  *seconds = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the character type: the terminal's encoding and the width of its
  // characters. Numbers stay in the C locale's form, so that "3.80" is read
  // and written with its point under a locale whose decimal mark is a comma.
  std::setlocale(LC_CTYPE, "");
  // Usage and errors must reach whoever started a Windows program that has
  // a window of its own.
  platform::AttachParentConsole();
  // Decided once, then passed to every text output.
  const bool utf8 = platform::TerminalWantsUtf8();

  enum class Mode { kWindow, kCheck, kUpdate } mode = Mode::kWindow;
  std::string primary = EnvOr("QORVU_UPDATE_SERVER", kDefaultPrimary);
  std::string alternate = EnvOr("QORVU_UPDATE_SERVER2", kDefaultAlternate);
  // True only when the environment set the alternate; --alternate sets it as well, but the default
  // alone never does.
  bool alternateNamed = std::string_view(EnvOr("QORVU_UPDATE_SERVER2", "")) != "";
  std::string webUnit = EnvOr("QORVU_WEB_UNIT", platform::kSystemWebServer);
  // The default wait in seconds, from the default waits' poll count and poll interval;
  // --service-wait replaces it.
  int serviceWait = updater::ServiceWaits().maxPolls * updater::ServiceWaits().pollMs / 1000;
  // Switches are read left to right and a later one overrides an earlier one, so "--check
  // --update" runs in update mode.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--check") {
      mode = Mode::kCheck;
    } else if (arg == "--update") {
      mode = Mode::kUpdate;
    } else if (arg == "--server" && hasValue) {
      primary = argv[++i];
    } else if (arg == "--alternate" && hasValue) {
      alternate = argv[++i];
      alternateNamed = true;
    } else if (arg == "--web-unit" && hasValue) {
      webUnit = argv[++i];
    } else if (arg == "--service-wait" && hasValue && ParseSeconds(argv[i + 1], &serviceWait)) {
      ++i;
    } else {
      // A switch that needs a value but comes last also lands here.
      std::fprintf(stderr, "QorvuServerUpdate: unknown or incomplete switch %s\n\n%s", argv[i], kUsage);
      return updater::kExitUsage;
    }
  }

  updater::UpdaterOptions options;
  // Both addresses are checked even when only one server is used, so any bad address ends the
  // program with the usage code.
  if (!updater::ParseServerAddress(primary, &options.primaryServer) ||
      !updater::ParseServerAddress(alternate, &options.alternateServer)) {
    std::fprintf(stderr, "QorvuServerUpdate: an update server address is not host[:port] or https://host[:port]\n");
    return updater::kExitUsage;
  }
  // A plain alternate would fetch the components unencrypted and unchecked
  // although the primary was meant to be verified: only when named.
  options.refuseAlternate =
      options.primaryServer.tls && !options.alternateServer.tls && !alternateNamed;
  options.webServerUnit = webUnit;
  // Converted back to a poll count: with 500 ms polls, 120 seconds gives 240 polls, and any
  // remainder below one poll is dropped.
  options.waits.maxPolls = serviceWait * 1000 / options.waits.pollMs;
  options.programFolder = platform::ProgramFolder(platform::Env::Default());
  // Owned by main for the whole run; options keeps only raw pointers to them, and they live until
  // the Run call has returned.
  auto registry = platform::NewSystemRegistry();
  auto services = platform::NewInteractiveServiceManager();
  options.registry = registry.get();
  options.services = services.get();
  options.network = platform::Network::Default();

  if (mode == Mode::kWindow) {
    // A system dialog window comes first; without one the terminal window is used, and that needs
    // terminal streams.
    if (auto dialog = platform::NewSystemDialogWindow(updater::UpdateDialogTexts())) {
      return updater::RunDialogWindow(std::move(options), *dialog);
    }
    if (!platform::StandardStreamsAreTerminal()) {
      std::fprintf(stderr, "QorvuServerUpdate: the window needs a terminal; use --check or --update\n");
      return updater::kExitUsage;
    }
    return updater::RunTerminalWindow(std::move(options), utf8);
  }
  // Progress lines are printed only when standard output itself is a terminal.
  return updater::RunLineMode(std::move(options), mode == Mode::kUpdate, utf8, stdout,
                              platform::StandardOutputIsTerminal());
}
