// MIME type to format hint, 73 rows in the order of the plug-in information
// resources (the original seventy, then image/webp, image/avif and
// image/jxl); the row number is an instance's mimeIndex.
#pragma once

struct MimeFormatEntry {
    const char* mimeType;
    const char* formatHint;
};

extern const MimeFormatEntry MimeFormatTable[73];
constexpr int kMimeFormatCount = 73;

// The first row whose MIME type equals the given one byte for byte, or -1
// (also for a null type).
int findMimeFormat(const char* mimeType);
