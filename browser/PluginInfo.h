// What a plug-in module says about itself: its information resources, read
// without starting the plug-in, as a browser's plug-in registry does.
#pragma once

#include <os2.h>

#include <string>
#include <vector>

struct PluginType {
    std::string mimeType;
    std::string description;
    std::vector<std::string> extensions; // lower case, without points
};

struct PluginInfo {
    std::string productName;
    std::string description;
    std::string version; // "major.minor.revision.build"
    std::vector<PluginType> types;
};

// Reads the information resources of a loaded module; false when an entry is
// missing or the three lists differ in length.
bool readPluginInfo(HMODULE module, PluginInfo* info, std::string* error);

// The first type whose extension list holds the file name's extension
// (compared ignoring case); else, as a web server's type table says, the
// plug-in's type for .jfif, .jpe, .pjpeg, .pjp (image/jpeg), .heic
// (image/heic) and .heif (image/heif); or null.
const PluginType* typeForFile(const PluginInfo& info, const std::string& fileName);
