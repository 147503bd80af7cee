// The agent's process-wide settings, filled once from TessalyAgent.ini and
// Place_Trans.txt before the run loop starts and only read afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/host/config/place_trans.h"

inline constexpr std::size_t kSendTimeSize = 6;  // "HH:MM" and the zero

inline constexpr int kDefaultBizDays = 3;
inline constexpr int kDefaultMaxRec = 10000;
inline constexpr int kDefaultLoopMinute = 10;
inline constexpr int kDefaultSmsMaxLen = 20;
inline constexpr int kDefaultSendMode = 1;
inline constexpr int kDefaultTlsVerify = 1;  // every other event mode defaults to 0
inline constexpr int kDefaultRawExchangeLog = 0;
inline constexpr int kDefaultConsoleAllLogs = 1;

extern int g_nBizDays;
extern int g_nMaxRec;
extern int g_nLoopMinute;
extern char g_szSendBegin[kSendTimeSize];
extern char g_szSendEnd[kSendTimeSize];
extern int g_nTakeDays, g_nTakeMode;
extern int g_nSendDays, g_nSendMode;
extern int g_nSignDays, g_nSignMode;
extern int g_nErrorDays, g_nErrorMode;
extern int g_nWebDays, g_nWebMode;
extern int g_nBearHours, g_nBearMode;
// Times of day as hour*10000 + minute*100 + second, ascending.
extern std::vector<std::uint32_t> g_adwPackTimes;
extern std::vector<std::uint32_t> g_adwArrearsTimes;
extern std::vector<std::string> g_astrSmsMasks;
extern int g_nSmsMaxLen;
// 1: the senders verify the certificate of every TLS server they reach (chain
// and name); 0, set by the operator for a gateway with a self-signed
// certificate, turns the check off.
extern int g_nTlsVerify;
// 0: the exchange logs and the console show secrets (the WeChat secret,
// access tokens, the SMS gateway's password and signature) as their first
// four characters and "***"; 1, set by an operator who needs the exchanges
// as they went, writes them whole.
extern int g_nRawExchangeLog;
// 1: the console of a debug run (-d) shows the entries of every log file;
// 0 shows the main log's only, the exchange and other tagged logs staying in
// their files (the demo's setting, to follow the road of events).
extern int g_nConsoleAllLogs;
extern CPlaceTrans g_placeTrans;

// Tracking-detail table suffix: empty or "_en", set by the start-up's
// dictionary probe; the scanners append it to "check_detail".
inline constexpr std::size_t kDetailSuffixSize = 4;
extern char g_szDetailSuffix[kDetailSuffixSize];

// The consignment state words (GBK), indexed by the state number that the
// courier database keeps; a number at or above kStateNameCount has no word.
inline constexpr std::size_t kStateNameCount = 11;
extern const char* const g_astrStateNames[kStateNameCount];

// Puts every setting above back to its default and empties g_placeTrans.
void ResetSettings();
