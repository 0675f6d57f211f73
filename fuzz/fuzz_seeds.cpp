// Writes the seed corpora of fuzz_image: small images in every depth and with
// every writer option of each file type, made by the library's own writers.
//   fuzz_seeds DIRECTORY
// gives DIRECTORY/<short name>/<depth>-<size>-<option>, and every seed once
// more in DIRECTORY/ANY for recognition by content.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "kez.h"

namespace {

// Every option string is tried with every type and depth; refused and duplicate results are
// dropped later, so no table per type is needed. Order decides names: the first string to yield
// given bytes names the seed. webpAnimations opens seeds by names ending in "lossless", so that
// string has to stay as it is.
const char* const kOptions[] = {"",
                                "rle",
                                "plain",
                                "interlace",
                                "progressive",
                                "binary",
                                "transcol=1",
                                "compression=0",
                                "compression=lzw",
                                "compression=deflate",
                                "compression=packbits",
                                "compression=jpeg",
                                "compression=ccittfax4",
                                "quality=20",
                                "rate=20",
                                "lossless",
                                "lossless method=0",
                                "method=6 quality=90"};

// Pairs a pixel depth with the bit in a file type's flags that says its writer takes that depth.
struct Depth {
    int bpp;
    int flag;
};
const Depth kDepths[] = {{1, KEZ_FT_WRITE_1},   {4, KEZ_FT_WRITE_4},   {8, KEZ_FT_WRITE_8},
                         {24, KEZ_FT_WRITE_24}, {32, KEZ_FT_WRITE_32}, {48, KEZ_FT_WRITE_48},
                         {64, KEZ_FT_WRITE_64}};

// Returns an empty vector for a file that cannot be opened as well as for an empty one; callers
// test for emptiness or size instead of an error code.
std::vector<unsigned char> readFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        unsigned char chunk[4096];
        size_t n;
        while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// Replaces an existing file, so a second run into the same directory overwrites seeds of the same
// name. It creates no directories; main makes them first.
void writeFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Pixels with some structure (runs and changes), so that RLE and predictors
// have work to do.
std::vector<unsigned char> pattern(int width, int height, int bpp) {
    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, which gives 16
    // bytes, of which 15 are used.
    const size_t rowBytes = (static_cast<size_t>(width) * bpp + 31) / 32 * 4;
    std::vector<unsigned char> data(rowBytes * height, 0);
    const size_t used = (static_cast<size_t>(width) * bpp + 7) / 8;
    // The left half of each row repeats one byte, y * 37 modulo 256, and gives the runs; the right
    // half changes from byte to byte. Padding bytes keep the zero they were created with.
    for (int y = 0; y < height; ++y)
        for (size_t b = 0; b < used; ++b)
            data[y * rowBytes + b] =
                static_cast<unsigned char>(b < used / 2 ? y * 37 : (b * 13 + y * 7) ^ (b >> 2));
    // Zero the bits beyond the last pixel of 1- and 4-bit rows.
    const unsigned bits = static_cast<unsigned>((static_cast<size_t>(width) * bpp) % 8);
    // Shifting 0xFF00 leaves a mask of the leading bits in the low byte: 19 pixels of 1 bit leave
    // 3 bits in the last byte, and 0xFF00 >> 3 is 0x1FE0, cut to 0xE0.
    if (bits != 0)
        for (int y = 0; y < height; ++y)
            data[y * rowBytes + used - 1] &= static_cast<unsigned char>(0xFF00u >> bits);
    return data;
}

// Low byte first, the order RIFF uses for its chunk sizes.
void put32(std::vector<unsigned char>& b, unsigned v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}
void put24(std::vector<unsigned char>& b, unsigned v) {
    for (int i = 0; i < 3; ++i)
        b.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

// Animated WebP seeds, put together from the lossless stills of the WEBP
// seeds (whose first chunk is their VP8L bitstream): frames at offsets, with
// both dispose and blend methods.
int webpAnimations(const std::string& root) {
    const std::string dir = root + "/WEBP";
    std::vector<std::vector<unsigned char>> frames;
    for (const char* name : {"24-5x3-lossless", "32-19x9-lossless", "32-5x3-lossless"}) {
        std::vector<unsigned char> still = readFile(dir + "/" + name);
        // Twelve bytes of RIFF header and eight of chunk header must be there before the tag at
        // offset 12 is compared. A still that is missing reads as empty and ends here too, so
        // without all three no animation is written.
        if (still.size() < 20 || std::memcmp(still.data() + 12, "VP8L", 4) != 0)
            return 0;
        // Only the RIFF header is cut off; the VP8L chunk keeps its own tag and size, as an
        // animation frame needs it.
        frames.emplace_back(still.begin() + 12, still.end());
    }
    // The first number indexes the frames loaded above, and w and h must match that still: 0 and 2
    // are 5x3, 1 is 19x9. Offsets are even because the format stores them halved, and every frame
    // stays inside the 19x9 canvas. In flags, bit 0 disposes to the background and bit 1 turns
    // blending off.
    const struct {
        int frame, x, y, w, h, flags;
    } layouts[][3] = {
        {{1, 0, 0, 19, 9, 0}, {0, 2, 2, 5, 3, 1}, {2, 10, 4, 5, 3, 2}},
        {{0, 4, 2, 5, 3, 3}, {2, 0, 0, 5, 3, 0}, {1, 0, 0, 19, 9, 1}},
    };
    int written = 0;
    for (const auto& layout : layouts) {
        std::vector<unsigned char> body = {'W', 'E', 'B', 'P', 'V', 'P', '8', 'X'};
        put32(body, 10);
        body.insert(body.end(), {0x12, 0, 0, 0}); // animation and alpha
        // Canvas and frame sizes are stored less one, so 19 by 9 becomes 18 and 8.
        put24(body, 19 - 1);
        put24(body, 9 - 1);
        body.insert(body.end(), {'A', 'N', 'I', 'M'});
        put32(body, 6);
        body.insert(body.end(), {0, 0, 0, 0, 2, 0}); // background, two loops
        for (const auto& f : layout) {
            const std::vector<unsigned char>& bits = frames[static_cast<size_t>(f.frame)];
            body.insert(body.end(), {'A', 'N', 'M', 'F'});
            // The 16 bytes are the frame's own fields: five 24-bit values and the flag byte. The
            // still's chunk follows them inside the same ANMF chunk.
            put32(body, static_cast<unsigned>(16 + bits.size()));
            put24(body, static_cast<unsigned>(f.x / 2));
            put24(body, static_cast<unsigned>(f.y / 2));
            put24(body, static_cast<unsigned>(f.w - 1));
            put24(body, static_cast<unsigned>(f.h - 1));
            put24(body, 80);
            body.push_back(static_cast<unsigned char>(f.flags));
            body.insert(body.end(), bits.begin(), bits.end());
        }
        std::vector<unsigned char> file = {'R', 'I', 'F', 'F'};
        // The RIFF size counts from the WEBP tag to the end, which is why the body is complete
        // before this header is made.
        put32(file, static_cast<unsigned>(body.size()));
        file.insert(file.end(), body.begin(), body.end());
        const std::string name = "animation-" + std::to_string(written);
        writeFile(dir + "/" + name, file);
        writeFile(root + "/ANY/WEBP-" + name, file);
        ++written;
    }
    return written;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds DIRECTORY\n");
        return 2;
    }
    const std::string root = argv[1];
    // The results are not checked, since an existing directory is fine. Only one level is made, so
    // the parent of DIRECTORY must exist.
    mkdir(root.c_str(), 0777);
    mkdir((root + "/ANY").c_str(), 0777);
    Kez_init();
    int count = 0;
    Kez_query_n_filetypes(&count);
    int written = 0;
    for (int type = 0; type < count; ++type) {
        KezFileType ft{};
        Kez_query_filetype(type, &ft);
        const std::string dir = root + "/" + ft.short_name;
        mkdir(dir.c_str(), 0777);
        // Holds whole file contents for one type, across its depths, sizes and options; the same
        // bytes from another type are still kept.
        std::set<std::vector<unsigned char>> seen;
        for (const Depth& depth : kDepths) {
            if ((ft.flags & depth.flag) == 0)
                continue;
            for (int size = 0; size < 2; ++size) {
                // With odd widths, 1- and 4-bit rows end inside a byte and 24-bit rows need
                // padding: 15 bytes become 16, and 57 become 60.
                const int width = size == 0 ? 5 : 19, height = size == 0 ? 3 : 9;
                KezHeader header;
                std::memset(&header, 0, sizeof header);
                header.width = width;
                header.height = height;
                header.bpp = depth.bpp;
                KezRgb palette[256];
                // The small image gets a grey ramp and the large one colours that wrap at 256:
                // entry 100 is 44, 155, 188.
                for (int i = 0; i < 256; ++i)
                    palette[i] =
                        size == 0
                            ? KezRgb{static_cast<unsigned char>(i), static_cast<unsigned char>(i),
                                     static_cast<unsigned char>(i)}
                            : KezRgb{static_cast<unsigned char>(i * 3), static_cast<unsigned char>(255 - i),
                                     static_cast<unsigned char>(i * 7)};
                const std::vector<unsigned char> pixels = pattern(width, height, depth.bpp);
                for (const char* options : kOptions) {
                    // The leading dot keeps this name out of the directory copy at the end, which
                    // skips such entries.
                    const std::string temporary = dir + "/.seed";
                    const int handle = Kez_io_create(temporary.c_str(), KEZ_IO_CREATE);
                    if (handle < 0) {
                        std::perror(temporary.c_str());
                        return 1;
                    }
                    const int rc =
                        Kez_write(temporary.c_str(), handle, type, &header, palette, pixels.data(), options);
                    // The result is tested only after closing and removing, so a refused option
                    // leaves neither an open handle nor a temporary file.
                    Kez_io_close(handle);
                    std::vector<unsigned char> bytes = readFile(temporary);
                    std::remove(temporary.c_str());
                    // The insertion comes last, so only successful, non-empty output is
                    // remembered. A writer that ignores an option repeats its default bytes and
                    // adds no seed.
                    if (rc != KEZ_OK || bytes.empty() || !seen.insert(bytes).second)
                        continue;
                    std::string name = std::to_string(depth.bpp) + "-" + std::to_string(width) + "x" +
                                       std::to_string(height) + "-" + (*options ? options : "default");
                    for (char& c : name)
                        if (c == '=')
                            c = '_';
                    writeFile(dir + "/" + name, bytes);
                    // The type prefix keeps seeds apart in the shared directory, where several
                    // types may produce the same depth, size and option.
                    writeFile(root + "/ANY/" + ft.short_name + "-" + name, bytes);
                    ++written;
                }
            }
        }
    }
    // Has to follow the loop, because it reads the WEBP stills back from disk.
    written += webpAnimations(root);
    // Types without a writer start from the files theirs are built on: camera
    // raw files are TIFF files, JPT-streams carry J2K codestreams.
    const char* const related[][2] = {{"RAW", "TIF"}, {"JPT", "J2K"}};
    for (const auto& pair : related) {
        const std::string dir = root + "/" + pair[0], from = root + "/" + pair[1];
        // A pair is skipped unless both directories exist, that is, unless the library lists both
        // types or an earlier run left them.
        if (access(dir.c_str(), F_OK) != 0 || access(from.c_str(), F_OK) != 0)
            continue;
        if (DIR* d = opendir(from.c_str())) {
            while (const dirent* entry = readdir(d))
                if (entry->d_name[0] != '.')
                    writeFile(dir + "/" + pair[1] + "-" + entry->d_name,
                              readFile(from + "/" + entry->d_name));
            closedir(d);
        }
    }
    // Each seed counts once despite its second copy in ANY, and the files copied for related types
    // are not counted.
    std::printf("fuzz_seeds: %d seeds in %s\n", written, root.c_str());
    return 0;
}
