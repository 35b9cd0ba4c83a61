#pragma once
// The database settings of ZulUpdateDataBase.Ini, section [DBSet], as a new file is given them
// and as they are read where a key is missing.
#include "profile_file.h"

namespace zul {

inline constexpr char16_t kDatabaseSection[] = u"DBSet";

inline constexpr char16_t kDefaultDBHost[] = u"127.0.0.1:1433/ZULSTOREDB";
inline constexpr char16_t kDefaultDBUser[] = u"sa";
inline constexpr char16_t kDefaultDBPwd[] = u"3D58A0F4B9E1C6D2";

// The keys written into the file when they are missing, in this order.
inline constexpr SettingDefault kDatabaseDefaults[] = {
    {u"DBHost", kDefaultDBHost},
    {u"DBUser", kDefaultDBUser},
    {u"DBPwd", kDefaultDBPwd},
};

}  // namespace zul
