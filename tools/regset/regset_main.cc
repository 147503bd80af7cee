// qorvu_regset: writes the database settings of the Qorvu server programs
// ("Item1" data source name, "Item5" user name, "Item2" password) scrambled
// into the registry file, keeping every other value of the key.
//
//   qorvu_regset [--file PATH] [--dsn NAME] [--user NAME]
//                [--password | --password-stdin | --password TEXT]
//
// --password alone asks for the password on the terminal without showing
// it; --password-stdin reads it as the first line of standard input. Either
// keeps it out of the process list and the shell history, where a value on
// the command line ends up.
//
// The file is QORVU_REGISTRY or /etc/qorvu/registry unless --file names one;
// on Windows the values go into HKEY_LOCAL_MACHINE\SOFTWARE\QORVU.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/registry.h"
#include "shared/reg_settings.h"

namespace {

// The agent's buffers: 32 bytes for the data source and user names, 64 for
// the password; the update program keeps the password in 32 bytes.
constexpr std::size_t kMaxDsn = 31;
constexpr std::size_t kMaxUser = 31;
constexpr std::size_t kMaxPassword = 63;
constexpr std::size_t kUpdaterMaxPassword = 31;

void Usage(std::FILE* out) {
  std::fputs(
      "usage: qorvu_regset [--file PATH] [--dsn NAME] [--user NAME]\n"
      "                    [--password | --password-stdin | --password TEXT]\n"
      "Writes the database settings of the Qorvu server programs into the registry\n"
      "file (QORVU_REGISTRY or /etc/qorvu/registry unless --file is given).\n"
      "--password alone asks for the password on the terminal without showing it;\n"
      "--password-stdin reads it from the first line of standard input. A password\n"
      "given on the command line is seen in the process list and the shell history.\n"
      "At least one of --dsn, --user and a password is needed; values that are not\n"
      "given stay as they are.\n",
      out);
}

std::uint64_t RandomSeed() {
  std::random_device random;  // the system's random source
  return static_cast<std::uint64_t>(random()) << 32 ^ random();
}

// The first line of standard input without its line end; false when the
// input holds no line at all.
bool ReadStandardInputLine(std::string* line) {
  if (!std::getline(std::cin, *line) && line->empty()) return false;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

struct Item {
  const char* option;
  std::string_view name;
  std::size_t maxLength;
  std::optional<std::string> value;
};

}  // namespace

int main(int argc, char** argv) {
  std::string file;
  Item items[] = {{"--dsn", shared::kRegItemDsn, kMaxDsn, std::nullopt},
                  {"--user", shared::kRegItemUser, kMaxUser, std::nullopt},
                  {"--password", shared::kRegItemPassword, kMaxPassword, std::nullopt}};
  Item& password = items[2];
  bool passwordOnCommandLine = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    std::string read;
    std::optional<std::string_view> value;
    bool inArguments = false;  // the value is an argument of its own
    if (arg == "--password-stdin") {
      if (!ReadStandardInputLine(&read)) {
        std::fprintf(stderr, "qorvu_regset: --password-stdin: no line on standard input\n");
        return 2;
      }
      value = read;
    } else if (arg == "--password" &&
               (i + 1 >= argc || std::string_view(argv[i + 1]).substr(0, 2) == "--")) {
      switch (platform::ReadSecretLine("Database password: ", &read)) {
        case platform::SecretInput::kRead: value = read; break;
        case platform::SecretInput::kNotTerminal:
          std::fprintf(stderr,
                       "qorvu_regset: --password without a value asks on a terminal; "
                       "use --password-stdin to read it from standard input\n");
          return 2;
        case platform::SecretInput::kEnded:
          std::fprintf(stderr, "qorvu_regset: no password typed\n");
          return 2;
      }
    } else if (i + 1 >= argc) {
      std::fprintf(stderr, "qorvu_regset: %s needs a value\n", argv[i]);
      Usage(stderr);
      return 2;
    } else {
      value = argv[++i];
      inArguments = true;
    }
    if (arg == "--file") {
      file = *value;
      continue;
    }
    Item* item = arg == "--password-stdin" ? &password : nullptr;
    for (Item& candidate : items) {
      if (arg == candidate.option) item = &candidate;
    }
    if (item == nullptr) {
      std::fprintf(stderr, "qorvu_regset: unknown option %s\n", argv[i - 1]);
      Usage(stderr);
      return 2;
    }
    if (value->size() > item->maxLength) {
      std::fprintf(stderr, "qorvu_regset: %s is longer than %zu characters\n", item->option,
                   item->maxLength);
      return 2;
    }
    item->value = std::string(*value);
    if (item == &password) passwordOnCommandLine = inArguments;
  }
  bool any = false;
  for (const Item& item : items) any |= item.value.has_value();
  if (!any) {
    Usage(stderr);
    return 2;
  }
  if (passwordOnCommandLine) {
    std::fprintf(stderr,
                 "qorvu_regset: warning: a password on the command line is seen in the process "
                 "list and the shell history; --password alone asks for it instead\n");
  }
  if (items[2].value && items[2].value->size() > kUpdaterMaxPassword) {
    std::fprintf(stderr,
                 "qorvu_regset: warning: the update program reads passwords of up to %zu "
                 "characters only\n",
                 kUpdaterMaxPassword);
  }

  const std::unique_ptr<platform::Registry> registry =
      file.empty() ? platform::NewSystemRegistry() : platform::NewFileRegistry(file);
  if (!registry) {
    std::fprintf(stderr, "qorvu_regset: --file: the key is kept in the system's registry here\n");
    return 2;
  }
  const std::string where = registry->Location();
  platform::RegValues values;
  platform::RegResult r = registry->Load(&values);
  if (!r.ok() && r.code != platform::RegErrc::kKeyMissing) {
    std::fprintf(stderr, "qorvu_regset: %s: %s\n", where.c_str(),
                 platform::RegistryErrorText(r).c_str());
    return 1;
  }
  std::uint64_t seed = RandomSeed();
  for (const Item& item : items) {
    if (!item.value) continue;
    unsigned char scrambled[shared::kRegValueSize];
    if (!shared::ScrambleRegValue(*item.value, seed++, scrambled)) {
      std::fprintf(stderr, "qorvu_regset: %s cannot be stored\n", item.option);
      return 2;
    }
    values[std::string(item.name)] =
        std::string(reinterpret_cast<const char*>(scrambled), sizeof scrambled);
  }
  r = registry->Save(values);
  if (!r.ok()) {
    std::fprintf(stderr, "qorvu_regset: %s: %s\n", where.c_str(),
                 platform::RegistryErrorText(r).c_str());
    return 1;
  }
  std::printf("%s updated.\n", where.c_str());
  return 0;
}
