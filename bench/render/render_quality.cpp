// Quality of the Lanczos resampler: PSNR of scaleColor / scaleGrey against a
// double-precision reference of the same kernel (exact sinc window, weights
// normalised in double, no rounding between the passes), and the check that a
// constant image stays exactly constant for every filter and depth.
//
// With a directory argument the program also writes the 24-bit test image
// (source.ppm, rows in storage order) and its reference downscale
// (reference.f64, doubles, 1500 x 1000 x 3) for bench/compare_peers.py.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "render/Resample.h"
#include "render/Scale.h"

namespace {

double lanczos3(double x) {
    x = std::fabs(x);
    if (x >= 3.0)
        return 0.0;
    // Avoids 0 / 0 at the centre, where the limit is 1.
    if (x < 1e-12)
        return 1.0;
    double a = M_PI * x;
    return std::sin(a) / a * (std::sin(a / 3.0) / (a / 3.0));
}

// lists[i] holds the (source index, weight) pairs of output sample i. Near the borders the same
// index can occur several times; the passes add the pairs up, so repeats need no merging.
struct Weights {
    std::vector<std::vector<std::pair<int, double>>> lists;
};

// Same geometry as the resampler: centre (i + 0.5) / scale - 0.5, the kernel
// widened by 1 / scale when shrinking, edge samples repeated.
Weights weights(int src, int dst) {
    // For 6000 to 1500, scale and stretch are 0.25 and width is 12; output 0 has its centre at 1.5
    // and looks at samples -11 to 14. For 600 to 2400, stretch stays 1 and width 3, so the kernel
    // is not narrowed when enlarging.
    double scale = static_cast<double>(dst) / src;
    double stretch = scale < 1.0 ? scale : 1.0;
    double width = 3.0 / stretch;
    Weights w;
    w.lists.resize(dst);
    for (int i = 0; i < dst; ++i) {
        double centre = (i + 0.5) / scale - 0.5;
        int left = static_cast<int>(std::floor(centre - width));
        int right = static_cast<int>(std::ceil(centre + width));
        // The sum covers the whole window, including positions outside the image, before anything
        // is clamped. Dividing by it makes the weights of each output add up to 1, so flat areas
        // keep their level.
        double sum = 0;
        for (int j = left; j <= right; ++j)
            sum += lanczos3((centre - j) * stretch);
        for (int j = left; j <= right; ++j) {
            // Positions at or beyond the kernel's edge get weight zero and are left out: in the
            // example above, sample -11 is 12.5 away, and 12.5 * 0.25 = 3.125.
            double v = lanczos3((centre - j) * stretch) / sum;
            if (v != 0.0)
                w.lists[i].push_back({j < 0 ? 0 : (j >= src ? src - 1 : j), v});
        }
    }
    return w;
}

// values: width * height * channels doubles, row-major.
std::vector<double> reference(const std::vector<double>& in, int sw, int sh, int channels, int tw, int th) {
    // Filters vertically into mid (source width, target height), then horizontally into out. Both
    // stay in double and unclamped, so overshoot below 0 or above the peak survives here; psnr
    // deals with it.
    Weights wy = weights(sh, th), wx = weights(sw, tw);
    std::vector<double> mid(static_cast<size_t>(sw) * th * channels, 0.0);
    for (int i = 0; i < th; ++i)
        for (auto [j, w] : wy.lists[i])
            for (int v = 0; v < sw * channels; ++v)
                mid[static_cast<size_t>(i) * sw * channels + v] +=
                    w * in[static_cast<size_t>(j) * sw * channels + v];
    std::vector<double> out(static_cast<size_t>(tw) * th * channels, 0.0);
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            for (auto [j, w] : wx.lists[x])
                for (int c = 0; c < channels; ++c)
                    out[(static_cast<size_t>(y) * tw + x) * channels + c] +=
                        w * mid[(static_cast<size_t>(y) * sw + j) * channels + c];
    return out;
}

std::vector<double> makeSource(int w, int h, int channels, double peak, uint32_t seed) {
    // Photo-like content: smooth shading, hard edges of blocks and discs,
    // fine texture and a little noise.
    std::vector<double> v(static_cast<size_t>(w) * h * channels);
    // The generator is drawn once per sample in row, column, channel order, so changing the loop
    // order changes the picture even with the same seed.
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            double shade = 0.5 + 0.3 * std::sin(x * 0.004) * std::cos(y * 0.006);
            double block = ((x / 173 + y / 131) & 1) ? 0.15 : -0.15;
            double dx = (x % 400) - 200.0, dy = (y % 300) - 150.0;
            double disc = dx * dx + dy * dy < 90.0 * 90.0 ? 0.2 : 0.0;
            double texture = 0.05 * std::sin(x * 0.9 + y * 0.4);
            for (int c = 0; c < channels; ++c) {
                // Noise lies within 0.02 of zero on a scale where 1 is the peak.
                double noise = (static_cast<double>(rng() % 1000) / 1000.0 - 0.5) * 0.04;
                double value = shade + block + disc + texture + noise + 0.05 * c;
                // The terms can leave the range: 0.8 + 0.15 + 0.2 + 0.05 + 0.02 already makes 1.22
                // in channel 0.
                value = value < 0 ? 0 : (value > 1 ? 1 : value);
                // Whole numbers are stored, so pack loses nothing and the reference starts from
                // exactly the samples the resampler gets.
                v[(static_cast<size_t>(y) * w + x) * channels + c] = std::round(value * peak);
            }
        }
    return v;
}

// Both vectors must have the same length and layout. The reference is clamped to 0..peak first,
// because stored pixels cannot hold overshoot and would otherwise be charged for it.
double psnr(const std::vector<double>& ref, const std::vector<double>& got, double peak) {
    double mse = 0;
    for (size_t i = 0; i < ref.size(); ++i) {
        double r = ref[i] < 0 ? 0 : (ref[i] > peak ? peak : ref[i]);
        double d = r - got[i];
        mse += d * d;
    }
    mse /= static_cast<double>(ref.size());
    // Identical images give infinity, which passes any minimum. Rounding alone, with a mean
    // squared error of 1/12, gives about 58.9 dB at peak 255 and 107.1 dB at 65535.
    return mse == 0 ? INFINITY : 10.0 * std::log10(peak * peak / mse);
}

// Packs values into the page layout and back.
std::vector<uint8_t> pack(const std::vector<double>& v, int w, int h, int channels, int bpp) {
    // Rows start at multiples of scaleRowBytes, so any bytes after the last sample stay zero.
    size_t row = static_cast<size_t>(scaleRowBytes(w, bpp));
    std::vector<uint8_t> out(row * h);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * channels; ++i) {
            double x = v[static_cast<size_t>(y) * w * channels + i];
            if (bpp >= 48) {
                // The casts truncate and do not clamp, so callers must pass whole numbers within
                // the sample range. 16-bit samples are stored in the machine's byte order.
                auto s = static_cast<uint16_t>(x);
                std::memcpy(&out[y * row + i * 2], &s, 2);
            } else {
                out[y * row + i] = static_cast<uint8_t>(x);
            }
        }
    return out;
}

// Inverse of pack: reads w * channels samples from each row and skips what follows them, so the
// result lines up with the reference.
std::vector<double> unpack(const std::vector<uint8_t>& p, int w, int h, int channels, int bpp) {
    size_t row = static_cast<size_t>(scaleRowBytes(w, bpp));
    std::vector<double> out(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w * channels; ++i) {
            if (bpp >= 48) {
                uint16_t s;
                std::memcpy(&s, &p[y * row + i * 2], 2);
                out[static_cast<size_t>(y) * w * channels + i] = s;
            } else {
                out[static_cast<size_t>(y) * w * channels + i] = p[y * row + i];
            }
        }
    return out;
}

bool measure(const char* name, int sw, int sh, int tw, int th, int bpp, double minimum,
             const std::string& dir) {
    int channels = bpp == 8 ? 1 : (bpp == 24 || bpp == 48 ? 3 : 4);
    double peak = bpp >= 48 ? 65535.0 : 255.0;
    std::vector<double> src = makeSource(sw, sh, channels, peak, static_cast<uint32_t>(sw + bpp));
    std::vector<uint8_t> packed = pack(src, sw, sh, channels, bpp);
    std::vector<uint8_t> target(static_cast<size_t>(scaleRowBytes(tw, bpp)) * th);
    ScaleResult rc;
    if (bpp == 8) {
        std::vector<uint8_t> palette(768), outPalette(768);
        for (int i = 0; i < 256; ++i)
            palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(i);
        rc = scaleGrey(packed.data(), sw, sh, 8, palette.data(), target.data(), tw, th, outPalette.data(), 6);
    } else {
        rc = scaleColor(packed.data(), sw, sh, target.data(), tw, th, bpp, 6);
    }
    if (rc != ScaleResult::Ok) {
        std::printf("%-28s failed with %d\n", name, static_cast<int>(rc));
        return false;
    }
    std::vector<double> ref = reference(src, sw, sh, channels, tw, th);
    double db = psnr(ref, unpack(target, tw, th, channels, bpp), peak);
    bool ok = db >= minimum;
    std::printf("%-28s PSNR %6.2f dB (minimum %.0f) %s\n", name, db, minimum, ok ? "ok" : "BELOW");
    if (!dir.empty() && bpp == 24 && sw == 6000 && tw == 1500) {
        std::string sourcePath = dir + "/source.ppm", refPath = dir + "/reference.f64";
        if (FILE* f = std::fopen(sourcePath.c_str(), "wb")) {
            std::fprintf(f, "P6\n%d %d\n255\n", sw, sh);
            for (int y = 0; y < sh; ++y)
                std::fwrite(&packed[y * static_cast<size_t>(scaleRowBytes(sw, 24))], 1,
                            static_cast<size_t>(sw) * 3, f);
            std::fclose(f);
        }
        if (FILE* f = std::fopen(refPath.c_str(), "wb")) {
            std::fwrite(ref.data(), sizeof(double), ref.size(), f);
            std::fclose(f);
        }
    }
    return ok;
}

bool constantImages() {
    bool ok = true;
    for (int32_t bpp : {8, 24, 32, 48, 64}) {
        int channels = bpp == 8 ? 1 : (bpp == 24 || bpp == 48 ? 3 : 4);
        uint32_t top = bpp >= 48 ? 65535 : 255;
        for (uint32_t value : {top, top / 2 + 1, 1u}) {
            std::vector<double> src(static_cast<size_t>(97) * 61 * channels, value);
            std::vector<uint8_t> packed = pack(src, 97, 61, channels, bpp);
            for (ScalerId id = 1; id <= 11; ++id)
                for (auto [tw, th] : {std::pair{31, 17}, {301, 203}}) {
                    std::vector<uint8_t> target(static_cast<size_t>(scaleRowBytes(tw, bpp)) * th);
                    std::vector<uint8_t> palette(768), outPalette(768);
                    for (int i = 0; i < 256; ++i)
                        palette[3 * i] = palette[3 * i + 1] = palette[3 * i + 2] = static_cast<uint8_t>(i);
                    const ScaleResult rc =
                        bpp == 8 ? scaleGrey(packed.data(), 97, 61, 8, palette.data(), target.data(), tw, th,
                                             outPalette.data(), id)
                                 : scaleColor(packed.data(), 97, 61, target.data(), tw, th, bpp, id);
                    std::vector<double> out = unpack(target, tw, th, channels, bpp);
                    for (double x : out)
                        if (rc != ScaleResult::Ok || x != value) {
                            std::printf("constant image changed: depth %d value %u filter %d\n", bpp, value,
                                        id);
                            ok = false;
                            break;
                        }
                }
        }
    }
    std::printf("%-28s %s\n", "constant images", ok ? "stay constant for every filter and depth" : "CHANGED");
    return ok;
}

} // namespace

// Results are joined with &=, which does not short-circuit, so every check runs and prints even
// after a failure. The exit status is 0 only if all pass.
int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "";
    bool ok = true;
    // The minimum of 57 sits about 2 dB below what 8-bit rounding alone would give.
    ok &= measure("Lanczos 24-bit 6000->1500", 6000, 4000, 1500, 1000, 24, 57, dir);
    // 16-bit channels are rounded once, after both passes: the result is
    // within the rounding of 16-bit output itself (about 107 dB).
    ok &= measure("Lanczos 48-bit 6000->1500", 6000, 4000, 1500, 1000, 48, 100, dir);
    ok &= measure("Lanczos 64-bit 6000->1500", 6000, 4000, 1500, 1000, 64, 100, dir);
    ok &= measure("Lanczos 8-bit grey 6000->1500", 6000, 4000, 1500, 1000, 8, 57, dir);
    // Enlarging spreads the rounding of the 8-bit intermediate image over
    // several outputs, which costs about 1.5 dB against the unrounded reference.
    ok &= measure("Lanczos 24-bit 600->2400", 600, 400, 2400, 1600, 24, 55, dir);
    ok &= constantImages();
    return ok ? 0 : 1;
}
