// Where the settings file lies: the host names its folder in a registry value
// below its own key, and the filter keeps one file of a fixed name there.
// Plain constants, so that flthost and the tests, which link none of the
// filter's code, name the same places as the module.
#pragma once

// The host's key, below HKEY_CURRENT_USER\Software or HKEY_LOCAL_MACHINE\SOFTWARE.
#define ZEB_HOST_MAKER_KEY "Kestrune"
#define ZEB_HOST_PRODUCT_KEY "Palvo"

constexpr char kHostMakerKey[] = ZEB_HOST_MAKER_KEY;
constexpr char kHostProductKey[] = ZEB_HOST_PRODUCT_KEY;
// The whole path below HKEY_CURRENT_USER, as a host that names a folder writes it.
constexpr char kHostUserKey[] = "Software\\" ZEB_HOST_MAKER_KEY "\\" ZEB_HOST_PRODUCT_KEY;

// The value of the host's key that names the settings folder.
constexpr char kIniDirValue[] = "INIDIR";
// The filter's settings file in that folder.
constexpr char kSettingsFileName[] = "dovadu3.ini";
