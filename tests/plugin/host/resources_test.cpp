// The plug-in information entries as a browser reads them: through the
// platform's resource calls on the built module.
#include <gtest/gtest.h>
#include <npapi.h>
#include <os2.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "resources/MimeRows.h"

namespace {

// Loads the built module for each test and frees it afterwards. module_ starts at 0 so that
// TearDown can tell when there is nothing to free.
class PluginResources : public ::testing::Test {
protected:
    void SetUp() override {
        char fail[32] = "";
        // Offering 31 of the 32 zeroed bytes keeps a final zero, so fail can be printed as text.
        ASSERT_EQ(DosLoadModule(fail, 31, KEZ_OUTPUT_DIR "/npkez.so", &module_), NO_ERROR) << fail;
    }
    void TearDown() override {
        if (module_)
            DosFreeModule(module_);
    }

    // Copies the bytes into a string before the resource is freed, so callers hold nothing that
    // belongs to the module.
    std::string raw(ULONG id) {
        void* data = nullptr;
        ULONG size = 0;
        EXPECT_EQ(DosQueryResourceSize(module_, RT_RCDATA, id, &size), NO_ERROR) << id;
        EXPECT_EQ(DosGetResource(module_, RT_RCDATA, id, &data), NO_ERROR) << id;
        std::string bytes(static_cast<const char*>(data), size);
        EXPECT_EQ(DosFreeResource(data), NO_ERROR);
        return bytes;
    }

    // A text entry: the characters and exactly two zero bytes.
    std::string text(ULONG id) {
        std::string bytes = raw(id);
        EXPECT_GE(bytes.size(), 2u);
        EXPECT_EQ(bytes.substr(bytes.size() - 2), std::string(2, '\0')) << id;
        std::string body = bytes.substr(0, bytes.size() - 2);
        // A third zero byte at the end, or one between entries, would remain in the body and fail
        // here.
        EXPECT_EQ(body.find('\0'), std::string::npos) << id;
        return body;
    }

    static std::vector<std::string> split(const std::string& joined) {
        std::vector<std::string> parts;
        std::string part;
        std::istringstream in(joined);
        while (std::getline(in, part, '|'))
            parts.push_back(part);
        // getline yields nothing after a final separator: "a|b|" gives a and b, and the empty last
        // entry has to be added by hand to keep the count right.
        if (!joined.empty() && joined.back() == '|')
            parts.push_back("");
        return parts;
    }

    HMODULE module_ = 0;
};

} // namespace

TEST_F(PluginResources, VersionEntriesAreFourLittleEndianWords) {
    // The length is given because the literal contains zero bytes. The words are 1, 4, 5 and 0,
    // low byte first.
    const std::string expected("\x01\x00\x04\x00\x05\x00\x00\x00", 8);
    EXPECT_EQ(raw(NP_INFO_ProductVersion), expected);
    EXPECT_EQ(raw(NP_INFO_FileVersion), expected);
}

TEST_F(PluginResources, FixedTexts) {
    EXPECT_EQ(text(NP_INFO_FileDescription), "The KEZ Plugin allows you to view a variety of image formats.");
    EXPECT_EQ(text(NP_INFO_ProductName), "Kez Plugin");
    EXPECT_EQ(text(NP_INFO_InternalName), "NPKEZ");
    EXPECT_EQ(text(NP_INFO_OriginalFilename), "NPKEZ.DLL");
    EXPECT_NE(text(NP_INFO_CompanyName).find("npkez"), std::string::npos);
    EXPECT_NE(text(NP_INFO_LegalCopyright).find("npkez"), std::string::npos);
}

TEST_F(PluginResources, JoinedListsHaveTheTableRowsInOrder) {
    auto mimes = split(text(NP_INFO_MIMEType));
    auto descriptions = split(text(NP_INFO_FileOpenName));
    auto extensions = split(text(NP_INFO_FileExtents));
    // The built module's lists are the rows the instances look types up in,
    // row for row.
    ASSERT_EQ(mimes.size(), kMimeRowCount);
    ASSERT_EQ(descriptions.size(), kMimeRowCount);
    ASSERT_EQ(extensions.size(), kMimeRowCount);
    for (std::size_t row = 0; row < kMimeRowCount; ++row) {
        EXPECT_EQ(mimes[row], kMimeRows[row].mimeType) << row;
        EXPECT_EQ(descriptions[row], kMimeRows[row].description) << row;
        EXPECT_EQ(extensions[row], kMimeRows[row].extensions) << row;
    }
    // The original seventy rows, then image/webp, image/avif, image/jxl,
    // image/heic and image/heif.
    ASSERT_GE(mimes.size(), 75u);
    EXPECT_EQ(mimes[0], "image/bmp");
    EXPECT_EQ(extensions[0], "bmp,vga,bga,rle,dib,rl4,rl8");
    EXPECT_EQ(descriptions[0], "OS/2, Windows Bitmap");
    EXPECT_EQ(mimes[33], "image/pjpeg");
    EXPECT_EQ(mimes[56], "image/x-raw");
    EXPECT_EQ(extensions[56], "mef");
    EXPECT_EQ(descriptions[44], "RAW - Hasselblad 3FR ");
    EXPECT_EQ(mimes[69], "image/x-sony-sr2");
    EXPECT_EQ(extensions[36], "jp2,j2k,j2c");
    EXPECT_EQ(mimes[70], "image/webp");
    EXPECT_EQ(extensions[70], "webp");
    EXPECT_EQ(descriptions[70], "WebP");
    EXPECT_EQ(mimes[71], "image/avif");
    EXPECT_EQ(extensions[71], "avif,avifs");
    EXPECT_EQ(mimes[72], "image/jxl");
    EXPECT_EQ(descriptions[72], "JPEG XL");
    EXPECT_EQ(mimes[73], "image/heic");
    EXPECT_EQ(extensions[73], "heic,heif,hif");
    EXPECT_EQ(mimes[74], "image/heif");
    EXPECT_EQ(extensions[74], "heif,heic,hif");
}

TEST_F(PluginResources, MissingResourceIsReported) {
    void* data = nullptr;
    // Three different misses: an id with no data entry, a resource type without that id, and a
    // handle that names no module.
    EXPECT_EQ(DosGetResource(module_, RT_RCDATA, 12, &data), ERROR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(DosGetResource(module_, RT_MENU, 1, &data), ERROR_RESOURCE_NOT_FOUND);
    EXPECT_EQ(DosGetResource(0xFFFFFF, RT_RCDATA, 1, &data), ERROR_INVALID_HANDLE);
}
