// Copies a text into a caller's buffer of a given capacity.
#pragma once

#include <cstring>
#include <string_view>

#include "os2/bseerr.h"
#include "os2/os2def.h"

namespace platform {

// Copies text and its terminating zero; ERROR_BUFFER_OVERFLOW when it does not fit.
inline APIRET copyOut(std::string_view text, char* buffer, ULONG capacity) {
    if (!buffer)
        return ERROR_INVALID_PARAMETER;
    if (text.size() + 1 > capacity)
        return ERROR_BUFFER_OVERFLOW;
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
    return NO_ERROR;
}

} // namespace platform
