// The plug-in information entries 1 to 11 as raw data, in the form a browser
// reads them: texts followed by two zero bytes, versions as four 16-bit
// little-endian numbers.
#pragma once

#include <os2.h>

struct RawResource {
    ULONG id;
    const void* data;
    ULONG size;
};

extern const RawResource kPluginInfoResources[11];
