// Runs kezhost as a separate program, as a person or a script would, and
// collects what it printed, its exit status and the calls the recording fake
// plug-in noted.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

struct Outcome {
    int status = -1;
    std::string out, err;
    std::vector<std::string> calls;

    // The calls whose text starts with the prefix.
    std::vector<std::string> with(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const auto& c : calls)
            if (c.rfind(prefix, 0) == 0)
                found.push_back(c);
        return found;
    }
    // The call names in order, without their arguments.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& c : calls)
            found.push_back(c.substr(0, c.find(' ')));
        return found;
    }
};

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

class KezhostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::path(KEZ_TEST_BINARY_DIR) /
               ("run-" + std::string(test->test_suite_name()) + "-" + test->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "cache");
    }

    fs::path file(const std::string& name, const std::string& content) {
        std::ofstream(dir_ / name, std::ios::binary) << content;
        return dir_ / name;
    }

    // Runs kezhost with the fake plug-in (or the plug-in named by plugin),
    // without a display; env is a list of NAME=value, prefix a command such
    // as xvfb-run.
    Outcome run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                const std::string& plugin = FAKE_PLUGIN, const std::string& prefix = "") {
        fs::path log = dir_ / "calls.log", out = dir_ / "stdout", err = dir_ / "stderr";
        fs::remove(log);
        std::string command =
            "env -u DISPLAY -u WAYLAND_DISPLAY -u LC_ALL -u LC_MESSAGES KEZFAKE_LOG=" + quote(log.string()) +
            " KEZHOST_CACHE=" + quote((dir_ / "cache").string());
        // Leaks of the system's libraries are not the program's. Under the
        // address sanitizer the OpenMP runtime is kept loaded, so that its
        // leak can be named once the plug-in that loaded it is unloaded; the
        // display stack of SDL2 (GL driver, D-Bus) is unloaded by SDL itself,
        // so runs with a real display do not check leaks.
        command += " LSAN_OPTIONS=" +
                   quote("suppressions=" + std::string(KEZ_SOURCE_DIR) + "/tests/browser/kezhost/lsan.supp");
#ifdef __SANITIZE_ADDRESS__
        command += " ASAN_OPTIONS=verify_asan_link_order=0";
        if (!prefix.empty())
            command += ":detect_leaks=0";
        command += " LD_PRELOAD=libgomp.so.1";
#endif
        for (const auto& e : env)
            command += " " + quote(e);
        command += " " + prefix + " " + quote(std::string(KEZ_OUTPUT_DIR) + "/kezhost") + " --plugin-dir " +
                   quote(plugin);
        for (const auto& a : args)
            command += " " + quote(a);
        command += " >" + quote(out.string()) + " 2>" + quote(err.string()) + " </dev/null";
        Outcome r;
        int raw = std::system(command.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(out);
        r.err = slurp(err);
        std::istringstream calls(slurp(log));
        for (std::string line; std::getline(calls, line);)
            r.calls.push_back(line);
        return r;
    }

    fs::path dir_;
};

// A PNG file as 0xRRGGBB pixels, rows top first.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
    // Pixels of the rectangle that differ from rgb.
    int countOther(int x0, int y0, int w, int h, uint32_t rgb) const {
        int n = 0;
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x)
                n += at(x, y) != rgb;
        return n;
    }
};

inline bool readPng(const std::filesystem::path& path, Picture* picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return false;
    picture->width = static_cast<int>(image.width);
    picture->height = static_cast<int>(image.height);
    picture->pixels.resize(static_cast<size_t>(picture->width) * picture->height);
    for (size_t i = 0; i < picture->pixels.size(); ++i)
        picture->pixels[i] = static_cast<uint32_t>(rgb[3 * i]) << 16 | rgb[3 * i + 1] << 8 | rgb[3 * i + 2];
    return true;
}
