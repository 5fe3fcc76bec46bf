#pragma once

#include <string>

// The per-user settings folder, ending in "/": $APPDATA/Vantor/ when APPDATA
// is set and not empty, else $XDG_CONFIG_HOME/Vantor/, else $HOME/.config/Vantor/.
std::string SettingsFolder();
// The per-user data folder, ending in "/": $XDG_DATA_HOME/vantor/, else
// $HOME/.local/share/vantor/ (the window's recordings live below it).
std::string DataFolder();
// Creates the folder and any missing parents; false when it cannot.
bool EnsureFolder(const std::string &folder);
