// MIME type to format hint, 75 rows in the order of the plug-in information
// resources (the original seventy, then image/webp, image/avif, image/jxl,
// image/heic and image/heif); the row number is an instance's mimeIndex.
#pragma once

struct MimeFormatEntry {
    const char* mimeType;
    const char* formatHint;
};

extern const MimeFormatEntry MimeFormatTable[75];
constexpr int kMimeFormatCount = 75;

// The first row whose MIME type equals the given one byte for byte, or -1
// (also for a null type).
int findMimeFormat(const char* mimeType);
