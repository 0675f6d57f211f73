#include "PluginInfo.h"

#include <npapi.h>
#include <strings.h>

#include <sstream>

namespace {

bool rawResource(HMODULE module, ULONG id, std::string* bytes) {
    void* data = nullptr;
    ULONG size = 0;
    if (DosQueryResourceSize(module, RT_RCDATA, id, &size) != NO_ERROR ||
        DosGetResource(module, RT_RCDATA, id, &data) != NO_ERROR)
        return false;
    // The bytes are copied, so the string outlives DosFreeResource; on failure it is left
    // untouched.
    bytes->assign(static_cast<const char*>(data), size);
    DosFreeResource(data);
    return true;
}

// Text entries end with zero bytes; the text is what comes before the first.
bool textResource(HMODULE module, ULONG id, std::string* text) {
    if (!rawResource(module, id, text))
        return false;
    auto zero = text->find('\0');
    if (zero != std::string::npos)
        text->resize(zero);
    return true;
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    // getline reports no empty field after a final separator, so "a|" would give one part instead
    // of two and the type lists would no longer match up. Empty text gives no parts at all.
    if (!text.empty() && text.back() == separator)
        parts.push_back("");
    return parts;
}

} // namespace

bool readPluginInfo(HMODULE module, PluginInfo* info, std::string* error) {
    std::string mimes, descriptions, extensions, version;
    if (!textResource(module, NP_INFO_MIMEType, &mimes) ||
        !textResource(module, NP_INFO_FileOpenName, &descriptions) ||
        !textResource(module, NP_INFO_FileExtents, &extensions)) {
        *error = "the module has no plug-in type information";
        return false;
    }
    // Name, description and version are optional: a missing entry leaves its field as it was and
    // is no error.
    textResource(module, NP_INFO_ProductName, &info->productName);
    textResource(module, NP_INFO_FileDescription, &info->description);
    if (rawResource(module, NP_INFO_ProductVersion, &version) && version.size() >= 8) {
        auto word = [&](int i) {
            // Low byte first: bytes 2 and 1 give 2 + 256 = 258. The unsigned casts keep bytes
            // above 127 from turning negative.
            return static_cast<unsigned>(static_cast<unsigned char>(version[2 * i]) |
                                         static_cast<unsigned char>(version[2 * i + 1]) << 8);
        };
        info->version = std::to_string(word(0)) + "." + std::to_string(word(1)) + "." +
                        std::to_string(word(2)) + "." + std::to_string(word(3));
    }
    auto mimeList = split(mimes, '|');
    auto descriptionList = split(descriptions, '|');
    auto extensionList = split(extensions, '|');
    // Checked before the old types are cleared, since the loop below uses one index for all three
    // lists.
    if (mimeList.size() != descriptionList.size() || mimeList.size() != extensionList.size()) {
        *error = "the module's type lists differ in length";
        return false;
    }
    info->types.clear();
    for (std::size_t i = 0; i < mimeList.size(); ++i) {
        PluginType type{mimeList[i], descriptionList[i], split(extensionList[i], ',')};
        info->types.push_back(std::move(type));
    }
    return true;
}

// Extensions a web server's type table gives a MIME type that plug-ins do not
// always list by that extension: other names of JPEG files, and HEIF's.
struct ExtensionAlias {
    const char* extension;
    const char* mimeType;
};
const ExtensionAlias kExtensionAliases[] = {
    {"jfif", "image/jpeg"}, {"jpe", "image/jpeg"},  {"pjpeg", "image/jpeg"},
    {"pjp", "image/jpeg"},  {"heic", "image/heic"}, {"heif", "image/heif"},
};

const PluginType* typeForFile(const PluginInfo& info, const std::string& fileName) {
    auto slash = fileName.rfind('/');
    auto dot = fileName.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return nullptr;
    std::string extension = fileName.substr(dot + 1);
    for (const auto& type : info.types)
        for (const auto& candidate : type.extensions)
            if (strcasecmp(candidate.c_str(), extension.c_str()) == 0)
                return &type;
    for (const ExtensionAlias& alias : kExtensionAliases) {
        if (strcasecmp(alias.extension, extension.c_str()) != 0)
            continue;
        for (const auto& type : info.types)
            if (type.mimeType == alias.mimeType)
                return &type;
    }
    return nullptr;
}
