#pragma once
// The options of ZulUpdate.Ini, section [Option], as a new file is given them and as they are
// read where a key is missing.
#include "profile_file.h"

namespace zul {

inline constexpr char16_t kOptionSection[] = u"Option";

inline constexpr char16_t kDefaultUpdateType[] = u"Client";
inline constexpr char16_t kDefaultHttpServer[] = u"http://127.0.0.1:8080/update/";
inline constexpr char16_t kDefaultClientUpdateRARName[] = u"client.rar";
inline constexpr char16_t kDefaultDataSnapUpdateRARName[] = u"datasnap.rar";
inline constexpr char16_t kDefaultMiddleWareUpdateRARName[] = u"middleware.rar";
// The server executable as the server packages carry it; the configured name until another is
// set.
inline constexpr char16_t kStandardServerExe[] = u"斐络Snap服务器.exe";

inline constexpr bool kDefaultIfResume = false;
inline constexpr int kDefaultPartCount = 5;
inline constexpr bool kDefaultNeedCommit = false;

// The keys written into the file when they are missing, in this order.
inline constexpr SettingDefault kOptionDefaults[] = {
    {u"UpdateType", kDefaultUpdateType},
    {u"HttpServer", kDefaultHttpServer},
    {u"ClientUpdateRARName", kDefaultClientUpdateRARName},
    {u"DataSnapUpdateRARName", kDefaultDataSnapUpdateRARName},
    {u"MiddleWareUpdateRARName", kDefaultMiddleWareUpdateRARName},
    {u"DataSnapFileName", kStandardServerExe},
};

}  // namespace zul
