// X BitMap (XBM): the C source form of X11 (char array) and X10 (short
// array). Bits are least significant first; 1 is the foreground (black).
// Written in the X11 form.
#include "formats.h"
#include "raster.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

// Turns C source text into a one-bit page and back by searching the text, without parsing C in
// full. xbmHeader loads the file, has parseHeader find the dimensions, the value size and the
// start of the values, and keeps them in an XbmState. xbmData loads the file again and resumes at
// the stored offset, so the content must be the same in both calls. The names xbmWrite puts in its
// text are ones these searches accept.
struct XbmState {
    int64_t valuesAt; // offset just after the array's '{'
    int32_t width;
    int32_t height;
    uint8_t x10; // 16-bit values
};

// Delimits macro names, and in xbmData also exposes stray characters stuck to the end of a number.
bool identChar(int c)
{
    return std::isalnum(c) || c == '_';
}

// Skips blanks and C comments from i.
size_t skipSpace(std::string_view s, size_t i)
{
    for (;;) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            i = end == std::string_view::npos ? s.size() : end + 2;
            continue;
        }
        if (i + 1 < s.size() && s[i] == '/' && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n')
                ++i;
            continue;
        }
        return i;
    }
}

bool xbmRecognise(const uint8_t *p, size_t n)
{
    std::string_view s(reinterpret_cast<const char *>(p), n);
    size_t i = skipSpace(s, 0);
    // Exactly one space must follow the word here; further blanks or comments are skipped below.
    if (s.substr(i, 8) != "#define ")
        return false;
    i = skipSpace(s, i + 8);
    size_t start = i;
    while (i < s.size() && identChar(s[i]))
        ++i;
    std::string_view name = s.substr(start, i - start);
    // A long name may run past the prefix; otherwise it must be the width.
    if (i == s.size())
        return !name.empty();
    // The name needs at least one character before the suffix, so a bare "_width" is refused.
    return name.size() > 6 && name.substr(name.size() - 6) == "_width";
}

// Value of the "#define <name><suffix> N" line; -1 when absent or malformed.
int64_t defineValue(std::string_view s, std::string_view suffix, size_t limit)
{
    size_t i = 0;
    // Only a #define that starts before limit counts, which keeps the search out of the array's
    // values.
    while ((i = s.find("#define", i)) != std::string_view::npos && i < limit) {
        size_t j = skipSpace(s, i + 7);
        size_t start = j;
        while (j < s.size() && identChar(s[j]))
            ++j;
        std::string_view name = s.substr(start, j - start);
        i = j;
        if (name.size() < suffix.size() || name.substr(name.size() - suffix.size()) != suffix)
            continue;
        j = skipSpace(s, j);
        int64_t v = 0;
        size_t digits = 0;
        // Ten digits at most, so v stays below 10^10 and checkSize gets the value before it is
        // narrowed to 32 bits.
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j])) && digits < 10) {
            v = v * 10 + (s[j++] - '0');
            ++digits;
        }
        // The first name with the suffix decides, even if no number follows it; later ones are not
        // tried.
        return digits ? v : -1;
    }
    return -1;
}

Status parseHeader(std::string_view s, XbmState &st)
{
    size_t brace = s.find('{');
    if (brace == std::string_view::npos)
        return Status::BadHeader;
    int64_t w = defineValue(s, "_width", brace), h = defineValue(s, "_height", brace);
    if (w < 0 || h < 0)
        return Status::BadHeader;
    // The declaration between the last #define and the brace names the type.
    size_t decl = s.rfind("#define", brace);
    std::string_view between = s.substr(decl, brace - decl);
    size_t bits = between.find("_bits");
    if (bits == std::string_view::npos)
        return Status::BadHeader;
    st.x10 = between.find("short") != std::string_view::npos ? 1 : 0;
    st.valuesAt = static_cast<int64_t>(brace + 1);
    KEZ_TRY(checkSize(w, h, 1));
    st.width = static_cast<int32_t>(w);
    st.height = static_cast<int32_t>(h);
    return Status::Ok;
}

Status xbmHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    std::vector<uint8_t> file;
    KEZ_TRY(readWhole(in, wholeFileCap(), file));
    std::string_view s(reinterpret_cast<const char *>(file.data()), file.size());
    // Passes no more than the prefix, so that a name cut off there is judged by the same rule as
    // during recognition.
    if (!xbmRecognise(file.data(), std::min(file.size(), kXbm.prefix.bytes())))
        return Status::BadMagic;
    XbmState st{};
    KEZ_TRY(parseHeader(s, st));
    // Every value takes at least two characters ("0,"): a short file cannot
    // describe a large bitmap.
    uint64_t values = (static_cast<uint64_t>(st.width) + (st.x10 ? 15 : 7)) / (st.x10 ? 16 : 8) * st.height;
    // A 16 x 16 bitmap of 8-bit values has 2 * 16 = 32 of them and so needs at least 64 bytes.
    // This is only a lower bound; xbmData still finds a list that ends early.
    if (values * 2 > file.size())
        return Status::Truncated;
    info.width = st.width;
    info.height = st.height;
    info.bpp = 1;
    // Index 1 is black, so xbmData can copy set bits as they are.
    info.palette[0] = {255, 255, 255};
    info.palette[1] = {0, 0, 0};
    info.setState(st);
    return Status::Ok;
}

Status xbmData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const XbmState st = info.getState<XbmState>();
    std::vector<uint8_t> file;
    KEZ_TRY(readWhole(in, wholeFileCap(), file));
    std::string_view s(reinterpret_cast<const char *>(file.data()), file.size());
    const size_t stride = static_cast<size_t>(rowBytes(st.width, 1));
    const int unit = st.x10 ? 16 : 8;
    // Each row starts with a new value: 20 pixels take three 8-bit values or two 16-bit ones, and
    // the spare bits are ignored.
    const int perRow = (st.width + unit - 1) / unit;
    size_t i = static_cast<size_t>(st.valuesAt);
    for (int y = 0; y < st.height; ++y) {
        uint8_t *row = topRow(data, stride, st.height, y);
        std::memset(row, 0, stride);
        for (int k = 0; k < perRow; ++k) {
            i = skipSpace(s, i);
            // The comma is optional, so values parted only by blanks or comments are read too.
            if (i < s.size() && s[i] == ',')
                i = skipSpace(s, i + 1);
            if (i >= s.size() || s[i] == '}')
                return Status::Truncated;
            // Hex (0x..), else decimal, as C allows.
            uint32_t v = 0;
            size_t start = i;
            if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                i += 2;
                // Moves the start past the prefix, so that "0x" without digits fails the check
                // below.
                start = i;
                // Digits beyond eight push the highest ones out of v, which does no harm as only
                // the low 8 or 16 bits are used.
                while (i < s.size() && std::isxdigit(static_cast<unsigned char>(s[i])) && i - start < 10) {
                    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i++])));
                    v = v * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : c - 'a' + 10);
                }
            } else {
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && i - start < 6)
                    v = v * 10 + static_cast<uint32_t>(s[i++] - '0');
            }
            // Rejects an empty number, a sign, a suffix such as "12L", and digits left over by the
            // length limits above.
            if (i == start || (i < s.size() && identChar(s[i])))
                return Status::Corrupt;
            for (int b = 0; b < unit; ++b) {
                // Bit order is reversed within each byte, because the page keeps its leftmost
                // pixel in the high bit. Bit 3 of the second 16-bit value is x = 19, which sets
                // 0x10 in row[2].
                int x = k * unit + b;
                if (x < st.width && ((v >> b) & 1))
                    row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            }
        }
    }
    return Status::Ok;
}

Status xbmWrite(Stream &out, const WriteRequest &req)
{
    char line[128];
    // The width has to come first, since xbmRecognise tests the first #define. With two ten-digit
    // numbers the text is 101 characters, which fits the buffer.
    int n = std::snprintf(line, sizeof line,
                          "#define image_width %d\n#define image_height %d\n"
                          "static unsigned char image_bits[] = {\n",
                          req.width, req.height);
    KEZ_TRY(out.write(line, static_cast<size_t>(n)));
    const int perRow = (req.width + 7) / 8;
    uint64_t count = 0, total = static_cast<uint64_t>(perRow) * req.height;
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *row = req.topRow(y);
        for (int k = 0; k < perRow; ++k) {
            unsigned v = 0;
            // Stops at the right edge, so unused high bits stay 0: at width 10 the second byte of
            // a row uses bits 0 and 1 only.
            for (int b = 0; b < 8 && k * 8 + b < req.width; ++b) {
                // Bit 1 is the foreground: dark pixels become set bits
                // whatever the palette order.
                if (darkBit(req.palette, getIndex(row, k * 8 + b, 1)))
                    v |= 1u << b;
            }
            ++count;
            // count is already raised here, so values 1, 13, 25 open a line and 12, 24 close one,
            // regardless of bitmap rows. The very last value gets neither comma nor line break,
            // and kEnd follows it directly.
            n = std::snprintf(line, sizeof line, "%s0x%02x%s", count % 12 == 1 ? "   " : " ", v,
                              count == total ? "" : (count % 12 == 0 ? ",\n" : ","));
            KEZ_TRY(out.write(line, static_cast<size_t>(n)));
        }
    }
    static const char kEnd[] = " };\n";
    // Leaves out the string's terminating zero byte.
    return out.write(kEnd, sizeof kEnd - 1);
}

} // namespace

// clang-format off
const Format kXbm = {"XBM", "X11 Bitmap", "XBM", KEZ_FT_READ | KEZ_FT_WRITE_1, xbmRecognise, nullptr, xbmHeader,
                     xbmData, xbmWrite, prefixNeed<64>()};
// clang-format on

} // namespace kez::formats
