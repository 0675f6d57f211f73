// kezhost: plays the browser's part for the plug-in. This first form loads
// the module, reads its information resources and picks the type of a file.
// FIXME: showing a file (instances, windows, streams) comes with the viewer.
#include <npupp.h>
#include <os2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "PluginInfo.h"

namespace {

std::string pluginDirectory(const char* argv0) {
    if (const char* env = std::getenv("KEZHOST_PLUGIN_PATH"))
        return env;
    std::string self = argv0;
    auto slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

int usage() {
    std::fprintf(stderr, "usage: kezhost [--plugin-dir DIR] --list-types | FILE\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = pluginDirectory(argv[0]);
    bool listTypes = false;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--plugin-dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (std::strcmp(argv[i], "--list-types") == 0)
            listTypes = true;
        else if (argv[i][0] == '-')
            return usage();
        else
            file = argv[i];
    }
    if (!listTypes && file.empty())
        return usage();

    std::string modulePath = dir + "/npkez.so";
    HMODULE module = 0;
    char failName[32] = "";
    APIRET rc = DosLoadModule(failName, sizeof failName - 1, modulePath.c_str(), &module);
    if (rc != NO_ERROR) {
        std::fprintf(stderr, "kezhost: cannot load the plug-in %s (error %u)\n", modulePath.c_str(), rc);
        return 1;
    }
    PluginInfo info;
    std::string error;
    if (!readPluginInfo(module, &info, &error)) {
        std::fprintf(stderr, "kezhost: %s: %s\n", modulePath.c_str(), error.c_str());
        DosFreeModule(module);
        return 1;
    }
    int status = 0;
    if (listTypes) {
        std::printf("%s %s: %s\n", info.productName.c_str(), info.version.c_str(), info.description.c_str());
        for (const auto& type : info.types) {
            std::string extensions;
            for (const auto& e : type.extensions)
                extensions += (extensions.empty() ? "" : ",") + e;
            std::printf("  %-26s %-28s %s\n", type.mimeType.c_str(), extensions.c_str(), type.description.c_str());
        }
    } else {
        const PluginType* type = typeForFile(info, file);
        if (!type) {
            std::fprintf(stderr, "kezhost: no plug-in handles the file %s\n", file.c_str());
            status = 1;
        } else {
            std::printf("%s: %s (%s)\n", file.c_str(), type->mimeType.c_str(), type->description.c_str());
            std::fprintf(stderr, "kezhost: displaying files is not available yet\n");
            status = 1;
        }
    }
    DosFreeModule(module);
    return status;
}
