// The language of the user interface, as a POSIX system chooses the language
// of messages: the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty names the locale, "language[_territory][.codeset][@modifier]", and
// only its language part counts (de, de_AT, de_CH.UTF-8 are all German). The
// locales C and POSIX, or none at all, are English.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os2/pmauto.h"

namespace {

std::string uiLanguage() {
    const char* locale = nullptr;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    if (!locale)
        return "en";
    std::string language;
    for (const char* p = locale; *p && *p != '_' && *p != '.' && *p != '@'; ++p)
        language += static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    if (language.empty() || language == "c" || language == "posix")
        return "en";
    return language;
}

} // namespace

extern "C" ULONG APIENTRY PltQueryLanguage(PCHAR pszLanguage, ULONG cb) {
    const std::string language = uiLanguage();
    if (pszLanguage && cb > 0) {
        const size_t n = std::min<size_t>(language.size(), cb - 1);
        std::memcpy(pszLanguage, language.data(), n);
        pszLanguage[n] = 0;
    }
    return static_cast<ULONG>(language.size());
}
