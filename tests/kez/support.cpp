/*
 * Test support that puts the library under test and outside decoders on common ground, so that
 * their pixels can be compared number by number. On one side a file goes through open, header,
 * palette and data calls, and the resulting page is turned into top-down RGBA. On the other side
 * ImageMagick or a Netpbm file supplies a Reference in the same 16-bit layout. The difference
 * functions then take the two sample vectors. Temporary files and the tools' error log live in a
 * directory named after the running test, which is emptied once per process and then kept for
 * later calls.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace kezt {

// Rows are rounded up to a multiple of four bytes. Width 3 at 24 bits is 72 bits, (72 + 31) / 32
// gives 3 words, so 12 bytes. Widening width first keeps the product out of int.
size_t strideOf(int width, int bpp)
{
    return ((static_cast<size_t>(width) * bpp + 31) / 32) * 4;
}

// step is set before each call, so on an early return it names the stage that failed and rc holds
// its code. The handle stays open in every case; closing it is the caller's job.
Decoded decodeHandle(int h, const Options &options, int type, const std::string &name)
{
    Decoded d;
    d.step = 2;
    d.rc = Kez_read_header(name.c_str(), h, type, &d.header, options.text.c_str());
    if (d.rc != 0)
        return d;
    if (type == -1) {
        // Find the recognised type again through the header's check: the
        // palette call refuses a header read as another type.
        int n = 0;
        Kez_query_n_filetypes(&n);
        for (int t = 0; t < n; ++t) {
            // The trial palette is a throwaway, so d.palette is filled only by the real call
            // below. If no type accepts the header, type stays -1 and that call decides the
            // result.
            KezRgb pal[256];
            if (Kez_read_palette(h, t, &d.header, pal) == 0) {
                type = t;
                break;
            }
        }
    }
    d.step = 3;
    d.type = type;
    d.rc = Kez_read_palette(h, type, &d.header, d.palette);
    if (d.rc != 0)
        return d;
    d.step = 4;
    // The buffer starts as 0xa5 rather than zero, so bytes that the read leaves untouched do not
    // pass for black pixels or cleared padding.
    d.pixels.assign(strideOf(d.header.width, d.header.bpp) * static_cast<size_t>(d.header.height), 0xa5);
    d.rc = Kez_read_data(h, type, &d.header, d.pixels.data());
    return d;
}

Decoded decodeFile(const std::string &path, const Options &options, int type)
{
    int h = Kez_io_open(path.c_str(), KEZ_IO_READ);
    if (h < 0) {
        Decoded d;
        d.step = 1;
        d.rc = KEZ_ERR_OPEN;
        return d;
    }
    // Errors come back inside the Decoded, not by an early exit, so the close below is reached
    // after a failed decode too.
    Decoded d = decodeHandle(h, options, type, path);
    Kez_io_close(h);
    return d;
}

Decoded decodeBytes(const Bytes &bytes, const Options &options, int type)
{
    // The counter gives each call in this process its own file name, even within one test. The
    // file is removed again once decoded.
    static int serial = 0;
    std::string f = scratchFile("mem-" + std::to_string(++serial) + ".bin");
    writeAll(f, bytes);
    Decoded d = decodeFile(f, options, type);
    std::remove(f.c_str());
    return d;
}

// When the open fails, count keeps whatever the caller put there, so check the code first.
int imageCount(const std::string &file, int type, int &count)
{
    int h = Kez_io_open(file.c_str(), KEZ_IO_READ);
    if (h < 0)
        return KEZ_ERR_OPEN;
    int rc = kez_read_imgcount(file.c_str(), h, type, &count);
    Kez_io_close(h);
    return rc;
}

int encode(const std::string &file, int type, int width, int height, int bpp, const KezRgb *palette,
           const Bytes &data, const Options &options)
{
    int h = Kez_io_create(file.c_str(), KEZ_IO_CREATE);
    if (h < 0)
        return KEZ_ERR_CREATE;
    // Only size and depth are set; all other header fields reach the writer as zero.
    KezHeader hd{};
    hd.width = width;
    hd.height = height;
    hd.bpp = bpp;
    int rc = Kez_write(file.c_str(), h, type, &hd, palette, data.data(), options.text.c_str());
    Kez_io_close(h);
    return rc;
}

Rgba Decoded::rgba() const
{
    const std::vector<uint16_t> wide = toRgba16(*this);
    Rgba out;
    out.width = header.width;
    out.height = header.height;
    out.px.resize(wide.size());
    // For 8-bit sources this undoes the scaling by 257 exactly: 200 became 51400, which is 0xc8c8,
    // and its high byte is 200 again.
    for (size_t i = 0; i < wide.size(); ++i)
        out.px[i] = static_cast<uint8_t>(wide[i] >> 8);
    return out;
}

// GoogleTest finds this function by its name and argument type when an assertion on an Rgba fails.
// The limit of 24 values shows six pixels.
void PrintTo(const Rgba &img, std::ostream *os)
{
    *os << img.width << "x" << img.height << " [";
    for (size_t i = 0; i < img.px.size() && i < 24; ++i)
        *os << (i ? " " : "") << static_cast<int>(img.px[i]);
    *os << (img.px.size() > 24 ? " ...]" : "]");
}

std::vector<uint16_t> toRgba16(const Decoded &d)
{
    const int w = d.width(), h = d.height(), bpp = d.bpp();
    const size_t stride = strideOf(w, bpp);
    std::vector<uint16_t> out(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        // The library's rows run bottom to top, so output row 0 is taken from stored row h - 1.
        const uint8_t *row = d.pixels.data() + static_cast<size_t>(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            uint16_t *o = out.data() + (static_cast<size_t>(y) * w + x) * 4;
            auto le = [row](size_t i) { return static_cast<uint16_t>(row[i] | (row[i + 1] << 8)); };
            if (bpp <= 8) {
                // The leftmost pixel sits in the highest bits. At 4 bits an even x takes the upper
                // half of the byte; at 1 bit x = 10 reads byte 1, shifted right by 5.
                unsigned idx = bpp == 8   ? row[x]
                               : bpp == 4 ? ((x & 1) ? row[x >> 1] & 15 : row[x >> 1] >> 4)
                                          : (row[x >> 3] >> (7 - (x & 7))) & 1;
                o[0] = static_cast<uint16_t>(d.palette[idx].r * 257);
                o[1] = static_cast<uint16_t>(d.palette[idx].g * 257);
                o[2] = static_cast<uint16_t>(d.palette[idx].b * 257);
                o[3] = 65535;
            } else if (bpp == 24 || bpp == 32) {
                // Stored order is blue, green, red and then alpha, hence the swapped indices.
                const uint8_t *p = row + static_cast<size_t>(x) * (bpp / 8);
                o[0] = static_cast<uint16_t>(p[2] * 257);
                o[1] = static_cast<uint16_t>(p[1] * 257);
                o[2] = static_cast<uint16_t>(p[0] * 257);
                o[3] = bpp == 32 ? static_cast<uint16_t>(p[3] * 257) : 65535;
            } else {
                // Pixels of 48 or 64 bits hold little-endian 16-bit samples, again blue first. At
                // 48 bits x = 2 starts at byte 12 and its red is at bytes 16 and 17.
                size_t i = static_cast<size_t>(x) * (bpp / 8);
                o[0] = le(i + 4);
                o[1] = le(i + 2);
                o[2] = le(i);
                o[3] = bpp == 64 ? le(i + 6) : 65535;
            }
        }
    }
    return out;
}

bool run(const std::string &command)
{
    // The parentheses make the redirections cover the whole command, including pipelines and
    // lists. The log is opened for appending, so errors of several commands in one test add up.
    int rc = std::system(("( " + command + " ) >/dev/null 2>>'" + scratchFile("tools.log") + "'").c_str());
    // A shell killed by a signal has no exit status, so WIFEXITED must come before WEXITSTATUS.
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

bool haveTool(const std::string &tool)
{
    return run("command -v " + tool);
}

// The raw output carries no dimensions, so a second convert run reports them. ok is set only after
// the byte count agrees with that size; every earlier return leaves it false.
Reference magickDecode(const std::string &path, int index, bool autoOrient)
{
    Reference r;
    std::string dir = scratchDir();
    std::string raw = dir + "/ref.rgba";
    std::string src = "'" + path + "[" + std::to_string(index) + "]'";
    if (!run("convert " + src + (autoOrient ? " -auto-orient" : "") + " -depth 16 -endian MSB rgba:" + raw))
        return r;
    // The size of the picture as compared: turned upright when asked.
    FILE *p =
        popen(("convert " + src + (autoOrient ? " -auto-orient" : "") + " -format '%w %h' info: 2>/dev/null")
                  .c_str(),
              "r");
    if (p == nullptr)
        return r;
    if (std::fscanf(p, "%d %d", &r.width, &r.height) != 2)
        r.width = r.height = 0;
    pclose(p);
    std::vector<uint8_t> bytes = readAll(raw);
    // Four channels of two bytes make 8 bytes per pixel.
    if (bytes.size() != static_cast<size_t>(r.width) * r.height * 8)
        return r;
    r.rgba.resize(bytes.size() / 2);
    for (size_t i = 0; i < r.rgba.size(); ++i)
        r.rgba[i] = static_cast<uint16_t>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    r.ok = true;
    return r;
}

// The coalesced frames go into one multi-image file, from which the index then picks. The next
// call in the same test overwrites that file.
Reference magickCoalesced(const std::string &path, int index)
{
    const std::string frames = scratchDir() + "/coalesced.miff";
    if (!run("convert '" + path + "' -coalesce " + frames))
        return Reference{};
    return magickDecode(frames, index);
}

namespace {

// Netpbm header tokens: numbers and words separated by blanks and comments.
bool pnmToken(const std::vector<uint8_t> &b, size_t &i, std::string &out)
{
    out.clear();
    // Blanks and comments may alternate any number of times before a token, so the scan restarts
    // after each comment.
    for (;;) {
        while (i < b.size() && std::isspace(b[i]))
            ++i;
        if (i < b.size() && b[i] == '#') {
            while (i < b.size() && b[i] != '\n')
                ++i;
            continue;
        }
        break;
    }
    // The scan stops on the blank behind the token without consuming it; readPnm relies on this to
    // find the start of the pixel data.
    while (i < b.size() && !std::isspace(b[i]))
        out += static_cast<char>(b[i++]);
    return !out.empty();
}

} // namespace

Reference readPnm(const std::string &path, bool *alpha)
{
    Reference r;
    if (alpha)
        *alpha = false;
    const std::vector<uint8_t> b = readAll(path);
    if (b.size() < 3 || b[0] != 'P' || b[1] < '1' || b[1] > '7')
        return r;
    const char kind = static_cast<char>(b[1]);
    size_t i = 2;
    std::string tok;
    long maxval = 1;
    int depth = 1;
    bool hasAlpha = false;
    if (kind == '7') {
        // PAM headers are pairs of key and value in any order. Unknown keys are read with their
        // value and ignored.
        while (pnmToken(b, i, tok) && tok != "ENDHDR") {
            std::string v;
            if (!pnmToken(b, i, v))
                return r;
            if (tok == "WIDTH")
                r.width = std::stoi(v);
            else if (tok == "HEIGHT")
                r.height = std::stoi(v);
            else if (tok == "DEPTH")
                depth = std::stoi(v);
            else if (tok == "MAXVAL")
                maxval = std::stol(v);
            else if (tok == "TUPLTYPE")
                hasAlpha = v.find("_ALPHA") != std::string::npos;
        }
    } else {
        if (!pnmToken(b, i, tok))
            return r;
        r.width = std::stoi(tok);
        if (!pnmToken(b, i, tok))
            return r;
        r.height = std::stoi(tok);
        // Bitmaps have no maxval in their header, so it stays 1 and the samples 0 and 1 scale to
        // black and white.
        if (kind != '1' && kind != '4') {
            if (!pnmToken(b, i, tok))
                return r;
            maxval = std::stol(tok);
        }
        depth = kind == '3' || kind == '6' ? 3 : 1;
    }
    if (r.width <= 0 || r.height <= 0 || maxval < 1 || maxval > 65535 || depth < 1 || depth > 4)
        return r;
    // No more than one byte may be skipped, because a binary sample can itself have the value of a
    // blank, such as 10 or 32.
    ++i; // the single blank after the header
    const bool plain = kind >= '1' && kind <= '3';
    const bool bits = kind == '1' || kind == '4';
    const size_t n = static_cast<size_t>(r.width) * r.height;
    std::vector<long> samples;
    samples.reserve(n * depth);
    if (plain) {
        for (size_t k = 0; k < n * depth; ++k) {
            // Plain bitmaps may write their digits without blanks between them, so they are picked
            // character by character and not as tokens.
            if (bits) {
                while (i < b.size() && b[i] != '0' && b[i] != '1')
                    ++i;
                if (i >= b.size())
                    return r;
                samples.push_back(b[i++] == '1' ? 0 : 1); // 1 is black
            } else {
                if (!pnmToken(b, i, tok))
                    return r;
                samples.push_back(std::stol(tok));
            }
        }
    } else if (bits) {
        // Each packed row starts on a new byte: a width of 10 takes 2 bytes, and the last 6 bits
        // are ignored.
        const size_t rowBytes = (static_cast<size_t>(r.width) + 7) / 8;
        if (b.size() < i + rowBytes * r.height)
            return r;
        for (int y = 0; y < r.height; ++y)
            for (int x = 0; x < r.width; ++x)
                samples.push_back((b[i + y * rowBytes + x / 8] >> (7 - x % 8)) & 1 ? 0 : 1);
    } else {
        // Samples above 255 take two bytes, high byte first.
        const size_t bytes = maxval > 255 ? 2 : 1;
        if (b.size() < i + n * depth * bytes)
            return r;
        for (size_t k = 0; k < n * depth; ++k, i += bytes)
            samples.push_back(bytes == 2 ? (b[i] << 8) | b[i + 1] : b[i]);
    }
    r.rgba.resize(n * 4);
    for (size_t k = 0; k < n; ++k) {
        // Adding half of maxval rounds to nearest: with maxval 2, sample 1 gives 65536 / 2 =
        // 32768. Sample maxval always gives 65535.
        auto scale = [&](long v) { return static_cast<uint16_t>((v * 65535 + maxval / 2) / maxval); };
        const long *s = samples.data() + k * depth;
        const bool grey = depth < 3;
        r.rgba[k * 4] = scale(s[0]);
        r.rgba[k * 4 + 1] = scale(grey ? s[0] : s[1]);
        r.rgba[k * 4 + 2] = scale(grey ? s[0] : s[2]);
        // Alpha is the last sample, so s[1] for grey with alpha and s[3] for RGBA.
        r.rgba[k * 4 + 3] = hasAlpha ? scale(s[depth - 1]) : 65535;
    }
    if (alpha)
        *alpha = hasAlpha;
    r.ok = true;
    return r;
}

Rgba rgba8(const Reference &r)
{
    Rgba img;
    img.width = r.width;
    img.height = r.height;
    img.px.resize(r.rgba.size());
    // This rounds where Decoded::rgba cuts: 200 becomes 83767 / 65535 = 1, while its high byte is
    // 0.
    for (size_t i = 0; i < r.rgba.size(); ++i)
        img.px[i] = static_cast<uint8_t>((r.rgba[i] * 255u + 32767u) / 65535u);
    return img;
}

void writePpm(const std::string &file, const Rgba &img)
{
    std::string head = "P6\n" + std::to_string(img.width) + " " + std::to_string(img.height) + "\n255\n";
    Bytes b(head.begin(), head.end());
    for (size_t i = 0; i < img.px.size(); i += 4)
        b.insert(b.end(), img.px.begin() + i, img.px.begin() + i + 3);
    writeAll(file, b);
}

void writePam(const std::string &file, const Rgba &img)
{
    std::string head = "P7\nWIDTH " + std::to_string(img.width) + "\nHEIGHT " + std::to_string(img.height) +
                       "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    Bytes b(head.begin(), head.end());
    b.insert(b.end(), img.px.begin(), img.px.end());
    writeAll(file, b);
}

// Size here means the number of samples, so pictures of 2 x 3 and 3 x 2 are compared. Check width
// and height separately.
long maxDiff(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b, bool alpha)
{
    if (a.size() != b.size())
        return -1;
    long m = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (!alpha && i % 4 == 3)
            continue;
        long d = std::labs(static_cast<long>(a[i]) - static_cast<long>(b[i]));
        if (d > m)
            m = d;
    }
    return m;
}

double meanDiff(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b)
{
    if (a.size() != b.size() || a.empty())
        return 1e9;
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(static_cast<double>(a[i]) - static_cast<double>(b[i]));
    return sum / static_cast<double>(a.size());
}

std::string scratchDir()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "global";
    // Names of parameterised tests contain slashes, which would otherwise create nested
    // directories.
    for (char &c : name)
        if (c == '/')
            c = '_';
    // Under the test program's name, since the library serves several.
    static const std::string program = [] {
        std::error_code ec;
        std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
        return exe.empty() ? std::string("tests") : exe;
    }();
    std::string dir = std::string(KEZ_TEST_SCRATCH_DIR) + "/" + program + "/" + name;
    // Left-overs of an earlier run go, so that a test sees only its own files.
    static std::set<std::string> handedOut;
    // insert reports true only for a directory new to this process. Later calls must not empty it
    // again, since run and scratchFile come through here while the test's files are in use.
    if (handedOut.insert(dir).second) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::create_directories(dir);
    return dir;
}

std::string scratchFile(const std::string &name)
{
    return scratchDir() + "/" + name;
}

// A file that cannot be opened yields an empty vector, which callers notice by its size.
Bytes readAll(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void writeAll(const std::string &path, const Bytes &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void clearPadding(std::vector<uint8_t> &px, int width, int height, int bpp)
{
    const size_t stride = strideOf(width, bpp);
    const size_t bits = static_cast<size_t>(width) * bpp;
    for (int y = 0; y < height; ++y) {
        uint8_t *row = px.data() + static_cast<size_t>(y) * stride;
        size_t from = bits / 8;
        // The mask keeps the used high bits. Width 10 at 1 bit leaves 2 bits in byte 1, and 0xff00
        // >> 2 cut to a byte is 0xc0; bytes 2 and 3 are then zeroed.
        if (bits % 8)
            row[from++] &= static_cast<uint8_t>(0xff00u >> (bits % 8));
        for (size_t i = from; i < stride; ++i)
            row[i] = 0;
    }
}

int typeOf(const char *shortName)
{
    int n = 0;
    Kez_query_n_filetypes(&n);
    for (int t = 0; t < n; ++t) {
        KezFileType ft;
        if (Kez_query_filetype(t, &ft) == 0 && std::string(ft.short_name) == shortName)
            return t;
    }
    return -1;
}

std::vector<uint8_t> picture(int w, int h, int bpp, bool smooth, uint64_t seed)
{
    Rng rng(seed);
    const size_t stride = strideOf(w, bpp);
    std::vector<uint8_t> px(stride * h);
    for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < stride; ++i) {
            uint8_t v = static_cast<uint8_t>(rng.next());
            // From 24 bits up, the wave moves by 4 per pixel and 60 per byte within a pixel, so
            // each channel changes gently. Values past 254 are mirrored below: t = 300 gives 210,
            // and 509 gives 1, next to the 0 that follows.
            const size_t t =
                bpp >= 24 ? (i / (bpp / 8) * 4 + (i % (bpp / 8)) * 60 + y * 5) % 510 : (i * 3 + y * 4) % 510;
            if (smooth)
                v = static_cast<uint8_t>(t < 255 ? t : 510 - t);
            px[static_cast<size_t>(y) * stride + i] = v;
        }
    clearPadding(px, w, h, bpp);
    return px;
}

} // namespace kezt
