#include <gtest/gtest.h>

#include "MimeFormatTable.h"

TEST(MimeFormatTable, LookupIsExactAndFirstMatchWins) {
    struct Case {
        const char* mime;
        int row;
        const char* hint;
    } cases[] = {
        {"image/bmp", 0, "BMP"},         {"image/pjpeg", 33, "JPG"},    {"image/x-raw", 56, "MEF"},
        {"image/x-sony-sr2", 69, "SR2"}, {"image/jpeg2000", 36, "JP2"}, {"image/cvp", 31, "CVP"},
        {"image/webp", 70, "WEBP"},      {"image/avif", 71, "AVIF"},    {"image/jxl", 72, "JXL"},
        {"image/heic", 73, "HEIC"},      {"image/heif", 74, "HEIF"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findMimeFormat(c.mime), c.row) << c.mime;
        EXPECT_STREQ(MimeFormatTable[c.row].formatHint, c.hint) << c.mime;
    }
    for (const char* refused :
         {"IMAGE/BMP", "image/bmp; charset=x", "image/bmp ", "", "image/heic-sequence", "IMAGE/HEIC"})
        EXPECT_EQ(findMimeFormat(refused), -1) << refused;
    EXPECT_EQ(findMimeFormat(nullptr), -1);
}
