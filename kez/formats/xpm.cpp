// X PixMap (XPM): XPM3 (C array of strings) and XPM2 (plain lines). Colour
// keys c, g, g4, m (in that order of preference; s only names a colour),
// X11 colour names, #hex in 3, 6, 9 and 12 digits with the X meaning (short
// forms are the high-order bits: #F00 is F0 00 00), None as transparency.
// Up to 2, 16 and 256 colours read as 1, 4 and 8 bits, more as 24 bits; a
// picture with None reads as 32 bits with alpha. Written as XPM3 with c keys.
#include "formats.h"
#include "raster.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace kez::formats {
namespace {

using namespace raster;

struct NamedColour {
    const char *name;
    uint8_t r, g, b;
};

// parseColour searches this table with lower_bound, using a name in lower case without blanks. The
// entries must therefore be spelt that way and stand in ascending byte order; one out of place
// could hide others from the search.
constexpr NamedColour kX11Colours[] = {
#include "x11colours.inc"
};

// Eight characters of 8 bits fill the 64-bit key built by codeOf. A larger limit would push the
// first characters out of the key and make different codes equal.
constexpr int kMaxCpp = 8;

struct XpmState {
    int32_t width;
    int32_t height;
};

// Leading white space is skipped here as in splitStrings, so both find the signature at the same
// place. The last comparison accepts a bare "! XPM2" only when nothing follows it, so "! XPM2x" is
// refused.
bool xpmRecognise(const uint8_t *p, size_t n)
{
    std::string_view s(reinterpret_cast<const char *>(p), n);
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    s = s.substr(i);
    return s.substr(0, 9) == "/* XPM */" || s.substr(0, 7) == "! XPM2\n" || s.substr(0, 8) == "! XPM2\r\n" ||
           s == "! XPM2";
}

// The strings of the file: C string literals of XPM3, lines of XPM2.
// Collects at most `limit` strings.
Status splitStrings(std::string_view s, size_t limit, std::vector<std::string_view> &out)
{
    // The results are views into s, so the buffer behind s must outlive out.
    size_t i = 0;
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    if (s.substr(i, 6) == "! XPM2") {
        // The signature line is dropped by moving to its newline; in the loop, i is the newline
        // before the next line. Without one, find gives npos and no string is collected. A newline
        // at the very end of the file yields one last empty string.
        i = s.find('\n', i);
        while (i != std::string_view::npos && i < s.size() && out.size() < limit) {
            size_t start = i + 1, end = s.find('\n', start);
            std::string_view line =
                s.substr(start, end == std::string_view::npos ? s.size() - start : end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            // XPM2 files of libXpm may carry comment lines starting with "!".
            if (line.empty() || line[0] != '!')
                out.push_back(line);
            i = end;
        }
        return Status::Ok;
    }
    // The signature is skipped without a look, since xpmHeader tests it before parsing. If the
    // index passes the end of a short text, the loop does not run.
    i += 9; // "/* XPM */"
    while (i < s.size() && out.size() < limit) {
        char c = s[i];
        if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
            size_t end = s.find("*/", i + 2);
            if (end == std::string_view::npos)
                return Status::Truncated;
            i = end + 2;
        } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '/') {
            while (i < s.size() && s[i] != '\n')
                ++i;
        } else if (c == '"') {
            size_t start = i + 1, j = start;
            // A backslash takes the following character with it, so an escaped quote does not end
            // the literal. The test on j + 1 keeps j from passing the end. A literal has to close
            // on its own line: a raw newline or the end of the text gives Truncated.
            while (j < s.size() && s[j] != '"' && s[j] != '\n')
                j += (s[j] == '\\' && j + 1 < s.size()) ? 2 : 1;
            if (j >= s.size() || s[j] != '"')
                return Status::Truncated;
            out.push_back(s.substr(start, j - start));
            i = j + 1;
        } else if (c == '}') {
            break;
        } else {
            ++i;
        }
    }
    return Status::Ok;
}

std::vector<std::string_view> words(std::string_view s)
{
    std::vector<std::string_view> w;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        size_t start = i;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        if (i > start)
            w.push_back(s.substr(start, i - start));
    }
    return w;
}

bool parseInt(std::string_view w, int64_t max, int64_t &out)
{
    // Ten digits at most keep v below 10^10, well inside 64 bits, so the loop cannot overflow
    // before the comparison with max. Signs are refused as non-digits, and out is written only on
    // success.
    if (w.empty() || w.size() > 10)
        return false;
    int64_t v = 0;
    for (char c : w) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v > max)
        return false;
    out = v;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

struct Colour {
    uint8_t r = 0, g = 0, b = 0;
    bool none = false;
};

// A colour specification: None, #hex or an X11 name (any case, blanks ignored).
bool parseColour(std::string_view spec, Colour &out)
{
    std::string name;
    for (char c : spec)
        if (!std::isspace(static_cast<unsigned char>(c)))
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "none") {
        out.none = true;
        return true;
    }
    if (!name.empty() && name[0] == '#') {
        size_t digits = name.size() - 1;
        if (digits == 0 || digits % 3 != 0 || digits > 12)
            return false;
        size_t per = digits / 3;
        uint8_t v[3];
        for (int k = 0; k < 3; ++k) {
            // The first digits are the high-order bits of a 16-bit value.
            unsigned x = 0;
            for (size_t d = 0; d < per; ++d) {
                int h = hexValue(name[1 + k * per + d]);
                if (h < 0)
                    return false;
                x = x << 4 | static_cast<unsigned>(h);
            }
            // Moves the digits to the top of 16 bits, of which the high byte is kept. For #F00,
            // per is 1 and red is 0xF << 12 = 0xF000, which gives 0xF0. With 9 digits, 0xABC
            // becomes 0xABC0 and gives 0xAB; with 12 digits the shift is 0 and the low byte is
            // dropped.
            x <<= 4 * (4 - per);
            v[k] = static_cast<uint8_t>(x >> 8);
        }
        out = {v[0], v[1], v[2], false};
        return true;
    }
    const NamedColour *begin = std::begin(kX11Colours), *end = std::end(kX11Colours);
    const NamedColour *it =
        std::lower_bound(begin, end, name, [](const NamedColour &c, const std::string &n) {
            return std::string_view(c.name) < n;
        });
    if (it == end || name != it->name)
        return false;
    out = {it->r, it->g, it->b, false};
    return true;
}

bool isKey(std::string_view w)
{
    return w == "c" || w == "m" || w == "g" || w == "g4" || w == "s";
}

// The colour of one colour line (after its pixel characters).
Status lineColour(std::string_view rest, Colour &out)
{
    std::vector<std::string_view> w = words(rest);
    // Values may contain blanks ("light blue"): a value runs to the next key.
    std::string values[4]; // c, g, g4, m
    bool have[4] = {};
    for (size_t i = 0; i < w.size();) {
        if (!isKey(w[i]))
            return Status::Corrupt;
        std::string_view key = w[i++];
        std::string v;
        // The first word after a key is taken as its value even when it spells a key itself,
        // because v is still empty. In "s c c red" the symbolic name is "c" and the colour is
        // "red"; in "c light blue m white" the value of c runs up to "m".
        while (i < w.size() && !(isKey(w[i]) && !v.empty())) {
            if (!v.empty())
                v += ' ';
            v += std::string(w[i++]);
        }
        // An s value is read to find where it ends and then dropped, through slot -1. When a key
        // comes twice, the later value replaces the earlier.
        int slot = key == "c" ? 0 : key == "g" ? 1 : key == "g4" ? 2 : key == "m" ? 3 : -1;
        if (slot >= 0) {
            values[slot] = v;
            have[slot] = true;
        }
    }
    for (int k = 0; k < 4; ++k) {
        if (have[k]) {
            // Unknown names (and %HSV forms) fall back to the next key, then black.
            if (parseColour(values[k], out))
                return Status::Ok;
        }
    }
    // A line without a usable colour is no error: even one with nothing after its pixel characters
    // becomes opaque black.
    out = {};
    return Status::Ok;
}

// Key of cpp pixel characters as a number, for sorting and searching.
uint64_t codeOf(std::string_view s, int cpp)
{
    // The first character ends up in the highest byte: "ab" gives 0x6162. No length is checked, so
    // s must hold at least cpp characters; parse and xpmData test their lines before the call.
    uint64_t v = 0;
    for (int i = 0; i < cpp; ++i)
        v = v << 8 | static_cast<uint8_t>(s[i]);
    return v;
}

// The views in strings point into the file buffer, which must live as long as the Parsed.
// strings[0] is the size line, the next ncolors entries are the colour lines, and the pixel rows
// follow, top row first.
struct Parsed {
    int64_t width = 0, height = 0, ncolors = 0, cpp = 0;
    std::vector<std::string_view> strings;
    std::vector<std::pair<uint64_t, uint32_t>> codes; // code -> colour index, sorted
    std::vector<Colour> colours;
    bool anyNone = false;
};

Status parse(std::string_view s, Parsed &p)
{
    std::vector<std::string_view> first;
    // A first pass fetches just the size line, because the number of strings to collect is known
    // only from it.
    KEZ_TRY(splitStrings(s, 1, first));
    if (first.empty())
        return Status::BadHeader;
    std::vector<std::string_view> v = words(first[0]);
    if (v.size() < 4 || !parseInt(v[0], kMaxDimension, p.width) || !parseInt(v[1], kMaxDimension, p.height) ||
        !parseInt(v[2], 0x7fffffff, p.ncolors) || !parseInt(v[3], kMaxCpp, p.cpp))
        return Status::BadHeader;
    if (p.width == 0 || p.height == 0 || p.ncolors == 0 || p.cpp == 0)
        return Status::BadHeader;
    // Every colour line and pixel line takes at least a few bytes of the file:
    // nothing is allocated for more strings than the file can hold.
    uint64_t needed = 1 + static_cast<uint64_t>(p.ncolors) + static_cast<uint64_t>(p.height);
    uint64_t pixelChars = static_cast<uint64_t>(p.width) * static_cast<uint64_t>(p.height) * p.cpp;
    if (needed > s.size() || pixelChars > s.size())
        return Status::Truncated;
    KEZ_TRY(splitStrings(s, static_cast<size_t>(needed), p.strings));
    // Only the colour lines are demanded here; xpmHeader and xpmData check the number of pixel
    // rows themselves.
    if (p.strings.size() < 1 + static_cast<size_t>(p.ncolors))
        return Status::Truncated;
    p.codes.reserve(static_cast<size_t>(p.ncolors));
    p.colours.reserve(static_cast<size_t>(p.ncolors));
    for (int64_t i = 0; i < p.ncolors; ++i) {
        std::string_view line = p.strings[1 + i];
        if (line.size() < static_cast<size_t>(p.cpp))
            return Status::Corrupt;
        Colour c;
        KEZ_TRY(lineColour(line.substr(static_cast<size_t>(p.cpp)), c));
        p.anyNone |= c.none;
        p.codes.emplace_back(codeOf(line, static_cast<int>(p.cpp)), static_cast<uint32_t>(i));
        p.colours.push_back(c);
    }
    // Sorted by code and then by index, as the binary search in xpmData requires. The index kept
    // beside each code still leads to the right colour, since colours stays in file order.
    std::sort(p.codes.begin(), p.codes.end());
    return Status::Ok;
}

int depthFor(const Parsed &p)
{
    // A None entry decides even if no pixel uses it. Otherwise the declared number of colours
    // counts, so 17 give 8 bits. xpmData compares this result with the depth from the header call,
    // so it must depend on the file alone.
    if (p.anyNone)
        return 32;
    return p.ncolors <= 2 ? 1 : p.ncolors <= 16 ? 4 : p.ncolors <= 256 ? 8 : 24;
}

Status xpmHeader(Stream &in, const ReadRequest &req, ImageInfo &info)
{
    if (req.index > 0)
        return Status::NoSuchImage;
    std::vector<uint8_t> file;
    KEZ_TRY(readWhole(in, wholeFileCap(), file));
    if (!xpmRecognise(file.data(), std::min(file.size(), kXpm.prefix.bytes())))
        return Status::BadMagic;
    Parsed p;
    KEZ_TRY(parse(std::string_view(reinterpret_cast<const char *>(file.data()), file.size()), p));
    if (p.strings.size() < 1 + static_cast<size_t>(p.ncolors + p.height))
        return Status::Truncated;
    info.width = static_cast<int>(p.width);
    info.height = static_cast<int>(p.height);
    info.bpp = depthFor(p);
    // At these depths depthFor has bounded the number of colours by 256, so the index stays inside
    // the palette.
    if (info.bpp <= 8)
        for (size_t i = 0; i < p.colours.size(); ++i)
            info.palette[i] = {p.colours[i].r, p.colours[i].g, p.colours[i].b};
    KEZ_TRY(checkSize(info.width, info.height, info.bpp));
    info.setState(XpmState{info.width, info.height});
    return Status::Ok;
}

Status xpmData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    std::vector<uint8_t> file;
    // Colours and codes are not kept between the two calls, so the whole file is read and parsed
    // again.
    KEZ_TRY(readWhole(in, wholeFileCap(), file));
    Parsed p;
    KEZ_TRY(parse(std::string_view(reinterpret_cast<const char *>(file.data()), file.size()), p));
    if (p.width != info.width || p.height != info.height || depthFor(p) != info.bpp)
        return Status::BadArgument; // the file changed between the calls
    if (p.strings.size() < 1 + static_cast<size_t>(p.ncolors + p.height))
        return Status::Truncated;
    const size_t stride = static_cast<size_t>(rowBytes(info.width, info.bpp));
    const size_t cpp = static_cast<size_t>(p.cpp);
    // One- and two-character codes are looked up in a direct table.
    std::vector<int32_t> direct;
    if (cpp <= 2) {
        // The values of codeOf serve as table indices: one character gives up to 255, two up to
        // 65535. -1 marks a code that no colour line defined.
        direct.assign(cpp == 1 ? 256 : 65536, -1);
        for (auto &[code, index] : p.codes)
            direct[code] = static_cast<int32_t>(index);
    }
    for (int y = 0; y < info.height; ++y) {
        std::string_view line = p.strings[1 + p.ncolors + y];
        // Characters beyond the declared width are ignored; a shorter row would make codeOf read
        // past its end.
        if (line.size() < cpp * info.width)
            return Status::Corrupt;
        uint8_t *row = topRow(data, stride, info.height, y);
        std::memset(row, 0, stride);
        for (int x = 0; x < info.width; ++x) {
            uint64_t code = codeOf(line.substr(x * cpp), static_cast<int>(cpp));
            int64_t index = -1;
            if (cpp <= 2) {
                index = direct[code];
            } else {
                // Index 0 is the lowest possible second member, so the search lands on the first
                // entry with this code, if there is one.
                auto it = std::lower_bound(p.codes.begin(), p.codes.end(), std::make_pair(code, uint32_t{0}));
                if (it != p.codes.end() && it->first == code)
                    index = it->second;
            }
            if (index < 0)
                return Status::Corrupt;
            if (info.bpp <= 8) {
                putIndex(row, x, info.bpp, static_cast<unsigned>(index));
            } else {
                const Colour &c = p.colours[static_cast<size_t>(index)];
                putRgb(row, x, info.bpp, c.r, c.g, c.b, c.none ? 0 : 255);
            }
        }
    }
    return Status::Ok;
}

// Printable characters for pixel codes: everything but the quote and the
// backslash, which would need escapes.
constexpr char kCodeChars[] =
    " .XoO+@#$%&*=-;:>,<1234567890qwertyuipasdfghjklzxcvbnmMNBVCZASDFGHJKLPIUYTREWQ!~^/()_`'][{}|";
constexpr int kCodeCount = sizeof kCodeChars - 1;

std::string codeText(uint32_t index, int cpp)
{
    // Writes index as a number of cpp digits in base 92, last digit first, with a blank as digit
    // 0: index 92 with two characters gives ". ". Indices below 92^cpp give distinct texts, and
    // xpmWrite chooses cpp to stay in that range.
    std::string s(static_cast<size_t>(cpp), ' ');
    for (int i = cpp - 1; i >= 0; --i) {
        s[static_cast<size_t>(i)] = kCodeChars[index % kCodeCount];
        index /= kCodeCount;
    }
    return s;
}

Status xpmWrite(Stream &out, const WriteRequest &req)
{
    std::vector<uint32_t> colours; // 0xRRGGBB
    std::vector<uint32_t> pixelColour;
    // Each palette slot is written, used or not, so the position of a colour is the pixel value,
    // and the 2, 16 or 256 colours read back at the depth they were written with.
    if (req.bpp <= 8) {
        for (int i = 0; i < (1 << req.bpp); ++i)
            colours.push_back(
                static_cast<uint32_t>(req.palette[i].r << 16 | req.palette[i].g << 8 | req.palette[i].b));
    } else {
        // Pixels are 3 bytes wide here, since kXpm offers no depth above 24. One entry per pixel
        // is collected before duplicates go; unique drops only equal neighbours, hence the sort,
        // which the lookup per pixel needs as well.
        colours.reserve(static_cast<size_t>(req.width) * req.height);
        for (int y = 0; y < req.height; ++y) {
            const uint8_t *row = req.topRow(y);
            for (int x = 0; x < req.width; ++x)
                colours.push_back(
                    static_cast<uint32_t>(row[x * 3 + 2] << 16 | row[x * 3 + 1] << 8 | row[x * 3]));
        }
        std::sort(colours.begin(), colours.end());
        colours.erase(std::unique(colours.begin(), colours.end()), colours.end());
    }
    int cpp = 1;
    // room is the number of codes that cpp characters can form: up to 92 colours take one
    // character, 93 to 8464 take two.
    for (uint64_t room = kCodeCount; room < colours.size(); room *= kCodeCount)
        ++cpp;
    std::string text = "/* XPM */\nstatic char *image[] = {\n\"" + std::to_string(req.width) + " " +
                       std::to_string(req.height) + " " + std::to_string(colours.size()) + " " +
                       std::to_string(cpp) + "\",\n";
    char hex[16];
    for (size_t i = 0; i < colours.size(); ++i) {
        std::snprintf(hex, sizeof hex, "#%06X", colours[i]);
        text += "\"" + codeText(static_cast<uint32_t>(i), cpp) + " c " + hex + "\",\n";
    }
    KEZ_TRY(out.write(text.data(), text.size()));
    std::vector<std::string> codes;
    if (req.bpp <= 8)
        for (size_t i = 0; i < colours.size(); ++i)
            codes.push_back(codeText(static_cast<uint32_t>(i), cpp));
    for (int y = 0; y < req.height; ++y) {
        const uint8_t *row = req.topRow(y);
        text = "\"";
        for (int x = 0; x < req.width; ++x) {
            if (req.bpp <= 8) {
                text += codes[getIndex(row, x, req.bpp)];
            } else {
                uint32_t c = static_cast<uint32_t>(row[x * 3 + 2] << 16 | row[x * 3 + 1] << 8 | row[x * 3]);
                // The list was built from these same pixels, so the colour is found and its
                // position is its code number.
                size_t i = static_cast<size_t>(std::lower_bound(colours.begin(), colours.end(), c) -
                                               colours.begin());
                text += codeText(static_cast<uint32_t>(i), cpp);
            }
        }
        // The last row goes without a comma and closes the array.
        text += y + 1 < req.height ? "\",\n" : "\"\n};\n";
        KEZ_TRY(out.write(text.data(), text.size()));
    }
    return Status::Ok;
}

} // namespace

// clang-format off
const Format kXpm = {"XPM", "X11 Pixmap", "XPM",
                     KEZ_FT_READ | KEZ_FT_WRITE_1 | KEZ_FT_WRITE_4 | KEZ_FT_WRITE_8 | KEZ_FT_WRITE_24, xpmRecognise,
                     nullptr, xpmHeader, xpmData, xpmWrite, prefixNeed<64>()};
// clang-format on

} // namespace kez::formats
