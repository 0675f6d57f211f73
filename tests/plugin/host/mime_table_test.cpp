// The MIME rows as the instances look them up: the first row of the type,
// compared byte for byte, and its format hint.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "resources/MimeRows.h"

TEST(MimeRows, LookupIsExactAndFirstMatchWins) {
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
        EXPECT_EQ(findMimeRow(c.mime), c.row) << c.mime;
        ASSERT_GE(c.row, 0);
        ASSERT_LT(static_cast<std::size_t>(c.row), kMimeRowCount) << c.mime;
        EXPECT_STREQ(kMimeRows[c.row].formatHint, c.hint) << c.mime;
    }
    for (const char* refused :
         {"IMAGE/BMP", "image/bmp; charset=x", "image/bmp ", "", "image/heic-sequence", "IMAGE/HEIC"})
        EXPECT_EQ(findMimeRow(refused), -1) << refused;
    EXPECT_EQ(findMimeRow(nullptr), -1);
}

// Every row is found as itself: no type stands twice, so no row is shadowed
// by an earlier one, and each row has all four texts.
TEST(MimeRows, EveryRowIsReachableAndComplete) {
    std::set<std::string> seen;
    for (std::size_t row = 0; row < kMimeRowCount; ++row) {
        const MimeRow& r = kMimeRows[row];
        SCOPED_TRACE(r.mimeType);
        EXPECT_TRUE(seen.insert(r.mimeType).second) << "listed twice";
        EXPECT_EQ(findMimeRow(r.mimeType), static_cast<int>(row));
        EXPECT_NE(std::string(r.extensions), "");
        EXPECT_NE(std::string(r.description), "");
        EXPECT_NE(std::string(r.formatHint), "");
        // The joined resource lists are separated by '|'.
        for (const char* text : {r.mimeType, r.extensions, r.description})
            EXPECT_EQ(std::string(text).find('|'), std::string::npos) << text;
    }
}
