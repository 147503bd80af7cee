#include "agent/host/do_init.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agent/compose/mess_channel.h"
#include "agent/host/config/agent_ini.h"
#include "agent/host/config/settings.h"
#include "agent/host/log/daily_log.h"
#include "agent/text/encoding.h"

namespace {

constexpr std::size_t kFileBufferSize = 65536;
// Two bytes short of the buffer, so every text read ends with a zero byte.
constexpr std::size_t kMaxFileBytes = kFileBufferSize - 2;
constexpr std::size_t kSummarySize = 1024;

constexpr char kAgentIni[] = "TessalyAgent.ini";
constexpr char kMessDefine[] = "WeChat_Mess.txt";
constexpr char kSmsSet[] = "SMS_SET_4S.txt";
constexpr char kPlaceTrans[] = "Place_Trans.txt";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";

// Logs the encoding a configuration file was read in when it is not the
// file's own (GBK, UTF-8 for the place names) nor plain ASCII, which both
// are: a file saved as it always was keeps the start-up log it always had.
void LogEncoding(const char* name, const char* encoding, const char* own = "GBK") {
  if (std::strcmp(encoding, own) == 0 || std::strcmp(encoding, "ASCII") == 0) return;
  char line[64];
  std::snprintf(line, sizeof line, "%s read as %s", name, encoding);
  g_log.Write(line);
}

// The zero-filled buffer every configuration file is read into in turn.
class FileBuffer {
 public:
  FileBuffer() : bytes_(kFileBufferSize, '\0') {}

  // Reads at most kMaxFileBytes of folder+name; false when the file cannot
  // be read. The bytes read are followed by zeros.
  bool Read(platform::Env* env, std::string_view folder, const char* name) {
    std::fill(bytes_.begin(), bytes_.end(), '\0');
    length_ = 0;
    if (folder.empty()) return false;
    std::string data;
    if (!env->ReadFile(std::string(folder) + name, kMaxFileBytes, &data)) return false;
    length_ = std::min(data.size(), kMaxFileBytes);
    std::memcpy(bytes_.data(), data.data(), length_);
    return true;
  }

  // Leaves the text as GBK, the agent's own encoding: a UTF-8 file (with or
  // without a byte-order mark) is turned into GBK (characters GBK cannot
  // hold become "?"), a UTF-16 file (either byte order with its mark, or
  // little-endian without one) too (those characters become references);
  // any other file is taken as GBK, as it was read. With keepUtf8, a UTF-8
  // file only loses its byte-order mark and a UTF-16 file becomes UTF-8.
  // Returns the encoding the file was read in ("ASCII" for a file that is
  // valid in each).
  const char* Decode(bool keepUtf8) {
    bool bigEndian = false;
    const int mark = Utf16Mark(Bytes(), &bigEndian);
    if (mark != 0) {
      const std::string_view units = Bytes().substr(mark > 0 ? 2 : 0);
      std::string text;
      if (keepUtf8) {
        const std::u16string wide = Utf16Units(units, bigEndian);
        text.assign(3 * wide.size() + 1, '\0');
        text.resize(ToUtf8(wide.c_str(), text.data(), text.size()));
      } else {
        text = Utf16ToGbkRefs(units, bigEndian);
      }
      Replace(text);
      return "UTF-16";
    }
    bool utf8 = false;
    if (length_ >= 3 && std::memcmp(bytes_.data(), kUtf8Bom, 3) == 0) {
      std::memmove(bytes_.data(), bytes_.data() + 3, length_ - 3);
      std::fill(bytes_.begin() + static_cast<std::ptrdiff_t>(length_ - 3), bytes_.end(), '\0');
      length_ -= 3;
      utf8 = true;
    } else if (IsAscii(bytes_.data())) {
      return "ASCII";
    } else {
      utf8 = IsUtf8(bytes_.data(), false);
    }
    if (utf8 && !keepUtf8) {
      Utf8ToGbkInPlace(bytes_.data(), false, false);  // GBK is never longer
      length_ = std::strlen(bytes_.data());
    }
    return utf8 ? "UTF-8" : "GBK";
  }

  // Every byte read, zero bytes included.
  std::string_view Bytes() const { return {bytes_.data(), length_}; }
  // The text up to its first zero byte.
  std::string_view Text() const { return {bytes_.data(), std::strlen(bytes_.data())}; }

 private:
  // The buffer holds text instead of the bytes read, cut to what a file may hold.
  void Replace(const std::string& text) {
    std::fill(bytes_.begin(), bytes_.end(), '\0');
    length_ = std::min(text.size(), kMaxFileBytes);
    std::memcpy(bytes_.data(), text.data(), length_);
  }

  std::vector<char> bytes_;
  std::size_t length_ = 0;
};

void LogSummary(const CMessChannel& channel) {
  char line[kSummarySize];
  std::snprintf(line, sizeof line,
                "Days=%u\r\nMaxRec=%u\r\nLoopMinute=%u\r\nSendTime=%s - %s\r\n"
                "Days in (%u,%u,%u,%u,%u)\r\nWeChat=%c\r\nWeChat_Model=%u\r\nThird_sms=%d\r\n"
                "Mask_sms=%d\r\nMax_sms_len=%d\r\nPlace_Trans=%d\r\nTime_TransPack=%d\r\n"
                "Time_AcArrears=%d\r\n",
                static_cast<unsigned>(g_nBizDays), static_cast<unsigned>(g_nMaxRec),
                static_cast<unsigned>(g_nLoopMinute), g_szSendBegin, g_szSendEnd,
                static_cast<unsigned>(g_nTakeDays), static_cast<unsigned>(g_nSendDays),
                static_cast<unsigned>(g_nSignDays), static_cast<unsigned>(g_nErrorDays),
                static_cast<unsigned>(g_nWebDays), channel.valid ? 'Y' : 'N',
                static_cast<unsigned>(channel.ModelCount()), static_cast<int>(channel.smsEnabled),
                static_cast<int>(g_astrSmsMasks.size()), g_nSmsMaxLen,
                static_cast<int>(g_placeTrans.Count()), static_cast<int>(g_adwPackTimes.size()),
                static_cast<int>(g_adwArrearsTimes.size()));
  g_log.Write(line);
}

}  // namespace

int DoInit(std::string_view programFolder, platform::Env* env, CMessChannel& channel) {
  FileBuffer buffer;

  const std::string iniPath = std::string(programFolder) + kAgentIni;
  g_log.Write(iniPath.c_str());
  if (buffer.Read(env, programFolder, kAgentIni)) {
    LogEncoding(kAgentIni, buffer.Decode(false));
    ApplyAgentIni(buffer.Text());
  }

  // WeChat_Mess.txt may be UTF-16: its reader needs every byte.
  if (buffer.Read(env, programFolder, kMessDefine)) channel.LoadMessDefine(buffer.Bytes());
  if (buffer.Read(env, programFolder, kSmsSet)) {
    LogEncoding(kSmsSet, buffer.Decode(false));
    channel.LoadSmsSet(buffer.Text());
  }
  // The place names are UTF-8 by design; a GBK file is read as before.
  if (buffer.Read(env, programFolder, kPlaceTrans)) {
    LogEncoding(kPlaceTrans, buffer.Decode(true), "UTF-8");
    g_placeTrans.Load(buffer.Text());
  }

  g_log.Write("Init end");
  LogSummary(channel);
  return 1;
}
