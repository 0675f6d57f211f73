// The type table against its documentation and against the plug-in's MIME
// table, so that neither can drift from the registry.
#include "support.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

using namespace kezt;

namespace {

// Splits a Markdown table row into cells trimmed of spaces. Blank cells stay as empty strings so
// that later columns keep their index: "| 3 | JBG | |" gives "3", "JBG" and "".
std::vector<std::string> cells(const std::string &line)
{
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string cell;
    std::getline(s, cell, '|'); // before the first bar
    while (std::getline(s, cell, '|')) {
        const size_t a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
        out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    return out;
}

// Compares whole words, case-sensitively, so "JPG" is not found in "JPGX". The list must be a
// valid C string.
bool hasWord(const char *list, const std::string &word)
{
    std::stringstream s(list);
    std::string w;
    while (s >> w)
        if (w == word)
            return true;
    return false;
}

// Takes the first number in each comma-separated item, so "1, 24" sets the 1-bit and 24-bit flags.
// Items without digits and depths outside the table add nothing, so text with no numbers yields 0.
int writeBits(const std::string &text)
{
    static const std::pair<int, int> bits[] = {
        {1, KEZ_FT_WRITE_1},   {4, KEZ_FT_WRITE_4},   {8, KEZ_FT_WRITE_8},  {24, KEZ_FT_WRITE_24},
        {32, KEZ_FT_WRITE_32}, {48, KEZ_FT_WRITE_48}, {64, KEZ_FT_WRITE_64}};
    int flags = 0;
    std::stringstream s(text);
    std::string n;
    while (std::getline(s, n, ',')) {
        if (n.find_first_of("0123456789") == std::string::npos)
            continue;
        const int v = std::stoi(n.substr(n.find_first_of("0123456789")));
        for (auto [depth, bit] : bits)
            if (depth == v)
                flags |= bit;
    }
    return flags;
}

TEST(Registry, ReadmeTableMatchesTheTypes)
{
    std::ifstream f(std::string(KEZ_SOURCE_DIR) + "/kez/README.md");
    ASSERT_TRUE(f.good());
    std::string line;
    bool inTable = false;
    int rows = 0;
    int n = 0;
    ASSERT_EQ(Kez_query_n_filetypes(&n), 0);
    // Limits the comparison to the write depths, since the flags also carry others such as
    // KEZ_FT_READ.
    const int writeMask = KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24 |
                          KEZ_FT_WRITE_32 | KEZ_FT_WRITE_48 | KEZ_FT_WRITE_64;
    while (std::getline(f, line)) {
        // A second-level heading opens or closes the section; deeper ones starting with "###" do
        // not match and leave it as it is.
        if (line.rfind("## ", 0) == 0)
            inTable = line.find("File types") != std::string::npos;
        // A digit in the third character marks a data row, as in "| 0 | ...", which drops the
        // title and separator rows.
        if (!inTable || line.size() < 3 || line[0] != '|' ||
            !std::isdigit(static_cast<unsigned char>(line[2])))
            continue;
        std::vector<std::string> c = cells(line);
        ASSERT_GE(c.size(), 6u) << line;
        const int index = std::stoi(c[0]);
        // Row numbers must run from 0 without gaps or repeats, because they are used as registry
        // indexes below.
        EXPECT_EQ(index, rows) << line;
        ++rows;
        KezFileType ft{};
        if (index >= n) {
            // Only a type that a build option leaves out may be missing.
            EXPECT_EQ(c[1], "JBG") << line;
            continue;
        }
        ASSERT_EQ(Kez_query_filetype(index, &ft), 0);
        EXPECT_EQ(c[1], ft.short_name) << line;
        EXPECT_EQ(c[2], ft.long_name) << line;
        EXPECT_EQ(c[3], ft.extension) << line;
        // A build without jbigkit keeps the JBG index, neither read nor written.
        if (c[1] == "JBG" && (ft.flags & KEZ_FT_READ) == 0)
            continue;
        EXPECT_EQ(writeBits(c[5]), ft.flags & writeMask) << line;
    }
    // Fewer rows than types would mean a registered type is undocumented.
    EXPECT_GE(rows, n);
}

// Every format hint and extension of the plug-in's MIME rows names a type
// that lists it, except CVP, which no type may claim.
TEST(Registry, EveryMimeRowHasAType)
{
    std::ifstream f(std::string(KEZ_SOURCE_DIR) + "/plugin/resources/MimeRows.h");
    ASSERT_TRUE(f.good());
    // The "re" delimiter is needed because the pattern itself contains a parenthesis followed by a
    // quote, which would end a plain raw string. Group 2 holds the extensions and group 4 the
    // format hint.
    const std::regex row(R"re(\{"([^"]*)",\s*"([^"]*)",\s*"([^"]*)",\s*"([^"]*)"\})re");
    int n = 0;
    ASSERT_EQ(Kez_query_n_filetypes(&n), 0);
    // Hides the support function of the same name: this one searches the types' extension lists
    // and gives -1 when none has the word.
    auto typeOf = [&](const std::string &word) {
        for (int t = 0; t < n; ++t) {
            KezFileType ft{};
            if (Kez_query_filetype(t, &ft) == 0 && hasWord(ft.extension, word))
                return t;
        }
        return -1;
    };
    std::string line;
    int checked = 0;
    while (std::getline(f, line)) {
        std::smatch m;
        if (!std::regex_search(line, m, row))
            continue;
        ++checked;
        const std::string hint = m[4];
        if (hint == "CVP") {
            EXPECT_EQ(typeOf(hint), -1);
            continue;
        }
        if (hint == "JBG" && typeOf("JBG") < 0)
            continue; // built without jbigkit
        EXPECT_GE(typeOf(hint), 0) << m[1];
        std::stringstream exts(m[2].str());
        std::string e;
        while (std::getline(exts, e, ',')) {
            // Upper-cased because hasWord is case-sensitive. The cast to unsigned char matters, as
            // toupper is undefined for negative values other than EOF.
            for (char &ch : e)
                ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_GE(typeOf(e), 0) << m[1] << " " << e;
        }
    }
    // Without this, a change in the row layout that stopped the pattern matching would let the
    // test pass with nothing checked.
    EXPECT_GT(checked, 50);
}

} // namespace
