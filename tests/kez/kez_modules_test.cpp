// The codec modules beside kez.so (kez_avif.so, kez_jxl.so, kez_raw.so, kez_heif.so):
// copies of kez.so in folders of their own, opened with dlopen, load the
// modules found beside them on first use, refuse a missing, damaged or
// foreign one with "Not supported" while every other format reads, and route
// the modules' I/O through the copy's (replaceable) I/O functions. Fixtures
// are made by ImageMagick, avifenc and cjxl; reference pixels come from the
// linked kez.so.
#include "support.h"

#include "codec_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kezt::Bytes;

const std::string kOut = KEZ_OUTPUT_DIR;

// One copy of kez.so, opened from its own folder, and the entries the tests call.
class Library {
public:
    explicit Library(const std::string &path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL))
    {
        if (handle_ == nullptr)
            return;
        bind(ioOpen, "Kez_io_open");
        bind(ioCreate, "Kez_io_create");
        bind(ioClose, "Kez_io_close");
        bind(readHeader, "Kez_read_header");
        bind(readPalette, "Kez_read_palette");
        bind(readData, "Kez_read_data");
        bind(readImgcount, "kez_read_imgcount");
        bind(queryFiletype, "Kez_query_filetype");
        bind(write, "Kez_write");
        bind(err, "Kez_err");
        bind(ioSetup, "kez_io_setup");
        bind(restoreIo, "kez_restore_io_setup");
    }
    ~Library()
    {
        if (handle_ != nullptr)
            dlclose(handle_);
    }
    Library(const Library &) = delete;
    Library &operator=(const Library &) = delete;
    bool ok() const { return handle_ != nullptr && restoreIo != nullptr; }

    // Header, palette and pixels of image 0 of `file` read as `type`, on a
    // handle of the copy's I/O functions.
    kezt::Decoded decode(const std::string &file, int type, const char *options = "") const
    {
        kezt::Decoded d;
        d.type = type;
        d.step = 1;
        const int h = ioOpen(file.c_str(), KEZ_IO_READ);
        if (h < 0) {
            d.rc = KEZ_ERR_OPEN;
            return d;
        }
        d.step = 2;
        d.rc = readHeader(file.c_str(), h, type, &d.header, options);
        if (d.rc == 0) {
            d.step = 3;
            d.rc = readPalette(h, type, &d.header, d.palette);
        }
        if (d.rc == 0) {
            d.step = 4;
            d.pixels.assign(
                kezt::strideOf(d.header.width, d.header.bpp) * static_cast<size_t>(d.header.height), 0);
            d.rc = readData(h, type, &d.header, d.pixels.data());
        }
        ioClose(h);
        return d;
    }

    // Writes a page through Kez_write; returns its code.
    int encode(const std::string &file, int type, const kezt::Decoded &page, const char *options) const
    {
        const int h = ioCreate(file.c_str(), KEZ_IO_CREATE);
        if (h < 0)
            return KEZ_ERR_CREATE;
        const int rc = write(file.c_str(), h, type, &page.header, page.palette, page.pixels.data(), options);
        ioClose(h);
        return rc;
    }

    int (*ioOpen)(const char *, int) = nullptr;
    int (*ioCreate)(const char *, int) = nullptr;
    int (*ioClose)(int) = nullptr;
    int (*readHeader)(const char *, int, int, KezHeader *, const char *) = nullptr;
    int (*readPalette)(int, int, KezHeader *, KezRgb *) = nullptr;
    int (*readData)(int, int, KezHeader *, unsigned char *) = nullptr;
    int (*readImgcount)(const char *, int, int, int *) = nullptr;
    int (*queryFiletype)(int, KezFileType *) = nullptr;
    int (*write)(const char *, int, int, const KezHeader *, const KezRgb *, const unsigned char *,
                 const char *) = nullptr;
    const char *(*err)(int) = nullptr;
    void (*ioSetup)(KezIoOpenFn, KezIoCreateFn, KezIoCloseFn, KezIoLseekFn, KezIoReadFn,
                    KezIoWriteFn) = nullptr;
    void (*restoreIo)() = nullptr;

private:
    template <class F> void bind(F &fn, const char *name) { fn = reinterpret_cast<F>(dlsym(handle_, name)); }
    void *handle_;
};

// A folder holding a copy of kez.so and of the named files of the output folder.
std::string folderWith(const std::string &name, std::initializer_list<const char *> modules)
{
    const fs::path dir = fs::path(kezt::scratchDir()) / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::copy_file(kOut + "/kez.so", dir / "kez.so");
    for (const char *m : modules)
        fs::copy_file(kOut + "/" + m, dir / m);
    return dir.string();
}

struct Fixtures {
    std::string png, jpeg, avif, jxl, dng, heic;
    int pngType = -1, jpegType = -1, avifType = -1, jxlType = -1, rawType = -1, heifType = -1;
};

// Made once per program: a 24 x 16 gradient as PNG, JPEG, lossless AVIF and
// JXL, HEIC, and a 32 x 24 DNG.
const Fixtures &fixtures()
{
    static const Fixtures f = [] {
        Fixtures x;
        const std::string dir = kezt::scratchDir() + "/fixtures";
        fs::create_directories(dir);
        x.png = dir + "/gradient.png";
        x.jpeg = dir + "/gradient.jpg";
        x.avif = dir + "/gradient.avif";
        x.jxl = dir + "/gradient.jxl";
        x.dng = dir + "/camera.dng";
        x.heic = dir + "/gradient.heic";
        if (!kezt::run("convert -size 24x16 gradient:red-blue 'PNG24:" + x.png + "'") ||
            !kezt::run("convert '" + x.png + "' '" + x.jpeg + "'") ||
            !kezt::run("avifenc -s 9 -l '" + x.png + "' '" + x.avif + "'") ||
            !kezt::run("cjxl '" + x.png + "' '" + x.jxl + "' -d 0") || !kezt::writeDng(x.dng, 32, 24, 1) ||
            !kezt::run("heif-enc -q 90 '" + x.png + "' -o '" + x.heic + "'"))
            return Fixtures{};
        x.pngType = kezt::typeOf("PNG");
        x.jpegType = kezt::typeOf("JPG");
        x.avifType = kezt::typeOf("AVIF");
        x.jxlType = kezt::typeOf("JXL");
        x.rawType = kezt::typeOf("RAW");
        x.heifType = kezt::typeOf("HEIF");
        return x;
    }();
    return f;
}

#define NEED_FIXTURES()                                                                                      \
    do {                                                                                                     \
        KEZT_NEED_TOOL("convert");                                                                           \
        KEZT_NEED_TOOL("avifenc");                                                                           \
        KEZT_NEED_TOOL("cjxl");                                                                              \
        KEZT_NEED_TOOL("heif-enc");                                                                          \
        ASSERT_FALSE(fixtures().png.empty()) << "fixtures not made";                                         \
    } while (0)

// The file, type and options of each codec that lives in a module.
struct ModuleCase {
    const char *module;
    std::string file;
    int type;
};
std::vector<ModuleCase> moduleCases()
{
    const Fixtures &f = fixtures();
    return {{"kez_avif.so", f.avif, f.avifType},
            {"kez_jxl.so", f.jxl, f.jxlType},
            {"kez_raw.so", f.dng, f.rawType},
            {"kez_heif.so", f.heic, f.heifType}};
}

// What a shell command prints.
std::string commandOutput(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// What `ldd` lists for a file.
std::string ldd(const std::string &file)
{
    return commandOutput("ldd '" + file + "' 2>&1");
}

// The I/O functions of kez_io_setup serve a file from memory on a handle
// that is no file descriptor: a module reading through its own I/O would fail.
Bytes gMemory;
long gPosition = 0;
constexpr int kMemoryHandle = 4242;
int memOpen(const char *, int)
{
    gPosition = 0;
    return kMemoryHandle;
}
int memClose(int)
{
    return 0;
}
long memLseek(int h, long offset, int whence)
{
    const long base = whence == SEEK_SET   ? 0
                      : whence == SEEK_CUR ? gPosition
                                           : static_cast<long>(gMemory.size());
    if (h != kMemoryHandle || base + offset < 0)
        return -1;
    return gPosition = base + offset;
}
int memRead(int h, void *buffer, int length)
{
    if (h != kMemoryHandle || length < 0)
        return -1;
    const long n = std::clamp<long>(static_cast<long>(gMemory.size()) - gPosition, 0, length);
    std::memcpy(buffer, gMemory.data() + gPosition, static_cast<size_t>(n));
    gPosition += n;
    return static_cast<int>(n);
}

TEST(CodecModules, KezSoNeedsNoneOfTheirLibraries)
{
    const std::string kez = ldd(kOut + "/kez.so");
    ASSERT_NE(kez.find("libpng"), std::string::npos) << kez;
    for (const char *lib : {"libavif", "libjxl", "libraw", "libdav1d", "libhwy", "libheif", "libde265"})
        EXPECT_EQ(kez.find(lib), std::string::npos) << lib << " in\n" << kez;
    EXPECT_NE(ldd(kOut + "/kez_avif.so").find("libavif"), std::string::npos);
    EXPECT_NE(ldd(kOut + "/kez_jxl.so").find("libjxl"), std::string::npos);
    EXPECT_NE(ldd(kOut + "/kez_raw.so").find("libraw_r"), std::string::npos);
    EXPECT_NE(ldd(kOut + "/kez_heif.so").find("libheif"), std::string::npos);
}

TEST(CodecModules, BesideACopyOfKezSoTheyReadAndWriteLikeTheLinkedLibrary)
{
    NEED_FIXTURES();
    Library lib(folderWith("all", {"kez_avif.so", "kez_jxl.so", "kez_raw.so", "kez_heif.so"}) + "/kez.so");
    ASSERT_TRUE(lib.ok()) << dlerror();
    for (const ModuleCase &c : moduleCases()) {
        SCOPED_TRACE(c.module);
        const kezt::Decoded got = lib.decode(c.file, c.type);
        const kezt::Decoded want = kezt::decodeFile(c.file, {}, c.type);
        ASSERT_EQ(got.rc, 0) << lib.err(got.rc) << " at step " << got.step;
        ASSERT_EQ(want.rc, 0);
        EXPECT_EQ(got.width(), want.width());
        EXPECT_EQ(got.height(), want.height());
        EXPECT_EQ(got.bpp(), want.bpp());
        EXPECT_TRUE(got.pixels == want.pixels);
    }
    // The AVIF writer, read back by the linked library.
    const kezt::Decoded page = lib.decode(fixtures().png, fixtures().pngType);
    ASSERT_EQ(page.rc, 0);
    const std::string out = kezt::scratchFile("written.avif");
    EXPECT_EQ(lib.encode(out, fixtures().avifType, page, "quality=100"), 0);
    const kezt::Decoded back = kezt::decodeFile(out, {}, fixtures().avifType);
    ASSERT_EQ(back.rc, 0);
    EXPECT_EQ(back.rgba(), page.rgba());
}

// The formats of missing modules keep their records; every operation on
// them gives "Not supported", and the other formats read.
TEST(CodecModules, WithoutTheModulesTheirFormatsAreNotSupportedAndOthersRead)
{
    NEED_FIXTURES();
    const std::string dir = folderWith("none", {});
    // A damaged module file is as good as none.
    kezt::writeAll(dir + "/kez_jxl.so", Bytes{'n', 'o', 't', ' ', 'E', 'L', 'F'});
    Library lib(dir + "/kez.so");
    ASSERT_TRUE(lib.ok()) << dlerror();
    const Fixtures &f = fixtures();
    for (const ModuleCase &c : moduleCases()) {
        SCOPED_TRACE(c.module);
        // By its type, and recognised by content (not "File type not recognised").
        for (int type : {c.type, -1}) {
            if (type == -1 && c.type == f.rawType)
                continue; // a DNG is a TIFF by content
            const kezt::Decoded d = lib.decode(c.file, type);
            EXPECT_EQ(d.rc, KEZ_ERR_UNSUPPORTED);
            EXPECT_EQ(d.step, 2);
        }
        int count = -1;
        const int h = lib.ioOpen(c.file.c_str(), KEZ_IO_READ);
        // Raw and HEIF files always have one image: no codec is asked.
        EXPECT_EQ(lib.readImgcount(c.file.c_str(), h, c.type, &count),
                  c.type == f.rawType || c.type == f.heifType ? 0 : KEZ_ERR_UNSUPPORTED);
        lib.ioClose(h);
        KezFileType ft{};
        ASSERT_EQ(lib.queryFiletype(c.type, &ft), 0);
        KezFileType linked{};
        ASSERT_EQ(Kez_query_filetype(c.type, &linked), 0);
        EXPECT_STREQ(ft.short_name, linked.short_name);
        EXPECT_STREQ(ft.long_name, linked.long_name);
        EXPECT_STREQ(ft.extension, linked.extension);
        EXPECT_EQ(ft.flags, linked.flags);
    }
    EXPECT_STREQ(lib.err(KEZ_ERR_UNSUPPORTED), "Not supported");
    const kezt::Decoded png = lib.decode(f.png, f.pngType);
    ASSERT_EQ(png.rc, 0);
    const std::string out = kezt::scratchFile("refused.avif");
    EXPECT_EQ(lib.encode(out, f.avifType, png, ""), KEZ_ERR_UNSUPPORTED);
    for (const auto &[file, type] : {std::pair{f.png, f.pngType}, std::pair{f.jpeg, f.jpegType}}) {
        const kezt::Decoded d = lib.decode(file, type);
        ASSERT_EQ(d.rc, 0) << file;
        EXPECT_TRUE(d.pixels == kezt::decodeFile(file, {}, type).pixels) << file;
    }
}

// kezconvert links the library's insides and loads the modules beside itself.
TEST(CodecModules, KezconvertLoadsThemBesideItself)
{
    NEED_FIXTURES();
    const Fixtures &f = fixtures();
    const std::string files = " '" + f.avif + "' '" + f.jxl + "' '" + f.png + "' 2>&1";
    const std::string beside = ldd(kOut + "/kezconvert");
    EXPECT_EQ(beside.find("libavif"), std::string::npos) << beside;
    auto describe = [&](const std::string &program) { return commandOutput(program + " -i" + files); };
    const std::string all = describe(kOut + "/kezconvert");
    EXPECT_NE(all.find("content AVIF\textension AVIF\t24x16\t24\tNo error"), std::string::npos) << all;
    EXPECT_NE(all.find("content JXL\textension JXL\t24x16\t24\tNo error"), std::string::npos) << all;
    // Alone in a folder: both give "Not supported", the PNG reads.
    const fs::path alone = fs::path(kezt::scratchDir()) / "alone";
    fs::create_directories(alone);
    fs::copy_file(kOut + "/kezconvert", alone / "kezconvert");
    const std::string none = describe((alone / "kezconvert").string());
    EXPECT_NE(none.find("content AVIF\textension AVIF\t-\t-\tNot supported"), std::string::npos) << none;
    EXPECT_NE(none.find("content PNG\textension PNG\t24x16\t24\tNo error"), std::string::npos) << none;
}

// A module of another build (here one built with another build identifier)
// is refused, and so is one of another type; the modules of this build
// beside them work.
TEST(CodecModules, AModuleOfAnotherBuildIsRefused)
{
    NEED_FIXTURES();
    const std::string foreign = KEZ_FOREIGN_MODULE_DIR "/kez_avif.so";
    const std::string dir = folderWith("foreign", {"kez_jxl.so"});
    fs::copy_file(foreign, dir + "/kez_avif.so");
    // This build's JPEG XL module under the raw module's name is refused too.
    fs::copy_file(kOut + "/kez_jxl.so", dir + "/kez_raw.so");
    Library lib(dir + "/kez.so");
    ASSERT_TRUE(lib.ok()) << dlerror();
    EXPECT_EQ(lib.decode(fixtures().avif, fixtures().avifType).rc, KEZ_ERR_UNSUPPORTED);
    EXPECT_EQ(lib.decode(fixtures().dng, fixtures().rawType).rc, KEZ_ERR_UNSUPPORTED);
    EXPECT_EQ(lib.decode(fixtures().jxl, fixtures().jxlType).rc, 0);

    // The module itself is sound: it hands its record to a host of its own
    // build, and none to one of another ABI.
    void *module = dlopen(foreign.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    const auto entry = reinterpret_cast<kez::codec::ModuleEntry>(dlsym(module, kez::codec::kModuleEntryName));
    ASSERT_NE(entry, nullptr);
    kez::codec::ModuleHost host = {kez::codec::kModuleAbi, "foreign-build", memLseek, memRead, nullptr};
    const kez::Format *record = entry(&host);
    ASSERT_NE(record, nullptr);
    EXPECT_STREQ(record->shortName, "AVIF");
    host.abi = kez::codec::kModuleAbi + 1;
    EXPECT_EQ(entry(&host), nullptr);
    dlclose(module);
}

// Threads that read at once race for the first load of each module.
TEST(CodecModules, FirstUseFromManyThreadsAtOnce)
{
    NEED_FIXTURES();
    Library lib(folderWith("threads", {"kez_avif.so", "kez_jxl.so", "kez_raw.so", "kez_heif.so"}) +
                "/kez.so");
    ASSERT_TRUE(lib.ok()) << dlerror();
    const std::vector<ModuleCase> cases = moduleCases();
    std::vector<kezt::Decoded> got(12);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < got.size(); ++i)
        threads.emplace_back([&, i] { got[i] = lib.decode(cases[i % 3].file, cases[i % 3].type); });
    for (std::thread &t : threads)
        t.join();
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].rc, 0) << i;
        EXPECT_TRUE(got[i].pixels == got[i % 3].pixels) << i;
    }
}

// kez.so opened by a relative path, and the working directory changed
// before the first AVIF: the modules are still found beside it.
TEST(CodecModules, FoundBesideKezSoOpenedByARelativePath)
{
    NEED_FIXTURES();
    const fs::path dir = folderWith("relative", {"kez_avif.so"});
    const fs::path before = fs::current_path();
    fs::current_path(dir.parent_path());
    Library lib("./" + dir.filename().string() + "/kez.so");
    fs::current_path("/");
    const int rc = lib.ok() ? lib.decode(fixtures().avif, fixtures().avifType).rc : -1;
    fs::current_path(before);
    ASSERT_TRUE(lib.ok());
    EXPECT_EQ(rc, 0);
}

TEST(CodecModules, ReplacedIoFunctionsReachTheModules)
{
    NEED_FIXTURES();
    Library lib(folderWith("memory", {"kez_avif.so", "kez_jxl.so", "kez_raw.so", "kez_heif.so"}) + "/kez.so");
    ASSERT_TRUE(lib.ok()) << dlerror();
    for (const ModuleCase &c : moduleCases()) {
        SCOPED_TRACE(c.module);
        gMemory = kezt::readAll(c.file);
        lib.ioSetup(memOpen, nullptr, memClose, memLseek, memRead, nullptr);
        const kezt::Decoded got = lib.decode("in memory", c.type);
        lib.restoreIo();
        ASSERT_EQ(got.rc, 0) << lib.err(got.rc) << " at step " << got.step;
        EXPECT_TRUE(got.pixels == kezt::decodeFile(c.file, {}, c.type).pixels);
    }
}

} // namespace

namespace {

// What fd 2 and fd 1 receive while `body` runs.
template <class Body> std::string printedDuring(Body body)
{
    const std::string log = kezt::scratchFile("printed.log");
    std::fflush(stdout);
    std::fflush(stderr);
    const int savedErr = dup(2), savedOut = dup(1);
    const int logFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(logFd, 2);
    dup2(logFd, 1);
    body();
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedErr, 2);
    dup2(savedOut, 1);
    close(savedErr);
    close(savedOut);
    close(logFd);
    const Bytes printed = kezt::readAll(log);
    return std::string(printed.begin(), printed.end());
}

// True when the module file at `path` is loaded in this process.
bool loaded(const std::string &path)
{
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h != nullptr)
        dlclose(h);
    return h != nullptr;
}

// Files of other types probed as every type in turn (as the plug-in does
// when the type from the name fails) and by content load no codec module:
// the module's own recogniser turns them away first, so its codec prints
// nothing about them either. A TIFF may go to the camera raw module (raw
// files are TIFF inside), never to the AVIF or JPEG XL one.
TEST(CodecModules, ProbingOtherContentLoadsNoModuleAndPrintsNothing)
{
    NEED_FIXTURES();
    const Fixtures &f = fixtures();
    const std::string dir = folderWith("probing", {"kez_avif.so", "kez_jxl.so", "kez_raw.so"});
    Library lib(dir + "/kez.so");
    ASSERT_TRUE(lib.ok()) << dlerror();
    const kezt::Decoded page = lib.decode(f.png, f.pngType);
    ASSERT_EQ(page.rc, 0);
    const std::string j2k = kezt::scratchFile("probe.j2k"), tif = kezt::scratchFile("probe.tif");
    ASSERT_EQ(lib.encode(j2k, kezt::typeOf("J2K"), page, ""), 0);
    ASSERT_EQ(lib.encode(tif, kezt::typeOf("TIF"), page, ""), 0);
    Bytes cut = kezt::readAll(f.png);
    cut.resize(cut.size() / 2);
    const std::string cutPng = kezt::scratchFile("probe-cut.png");
    kezt::writeAll(cutPng, cut);
    int types = 0;
    ASSERT_EQ(Kez_query_n_filetypes(&types), 0);
    auto probe = [&](const std::string &file) {
        for (int type = -1; type < types; ++type) {
            (void)lib.decode(file, type);
            int count = 0;
            const int h = lib.ioOpen(file.c_str(), KEZ_IO_READ);
            (void)lib.readImgcount(file.c_str(), h, type, &count);
            lib.ioClose(h);
        }
    };
    const std::string printed = printedDuring([&] {
        for (const std::string &file : {f.png, f.jpeg, cutPng, j2k})
            probe(file);
    });
    EXPECT_EQ(printed, "");
    for (const char *m : {"kez_avif.so", "kez_jxl.so", "kez_raw.so"})
        EXPECT_FALSE(loaded(dir + "/" + m)) << m << " loaded";
    EXPECT_EQ(printedDuring([&] { probe(tif); }), "");
    EXPECT_FALSE(loaded(dir + "/kez_avif.so"));
    EXPECT_FALSE(loaded(dir + "/kez_jxl.so"));
    // A file of the module's type loads it.
    EXPECT_EQ(lib.decode(f.jxl, f.jxlType).rc, 0);
    EXPECT_TRUE(loaded(dir + "/kez_jxl.so"));
    // Content of another type given as the module's type is "not of the
    // expected type", with or without the module.
    EXPECT_EQ(lib.decode(f.png, f.avifType).rc, KEZ_ERR_BADMAGIC);
    EXPECT_EQ(lib.decode(f.png, f.jxlType).rc, KEZ_ERR_BADMAGIC);
}

// Damaged camera raw files, read as their type and by content, print
// nothing (LibRaw's data and memory error handlers are the module's).
// FIXME: damaged AVIF and JPEG XL files still print: dav1d's default logger
// (libavif 0.11 gives no way to replace it) and libjxl 0.7's failure traces
// (Debian builds it with them on, without a switch) write to stderr.
TEST(CodecModules, DamagedModuleFilesPrintNothing)
{
    NEED_FIXTURES();
    const Fixtures &f = fixtures();
    kezt::Rng rng(11);
    const std::string bad = kezt::scratchFile("damaged");
    for (const auto &entry : {std::pair{f.dng, f.rawType}}) {
        // Named copies, not a structured binding: the lambda below uses them,
        // which clang (and so clang-tidy) before 16 refuses.
        const std::string &file = entry.first;
        const auto type = entry.second;
        SCOPED_TRACE(file);
        const Bytes good = kezt::readAll(file);
        const std::string printed = printedDuring([&] {
            for (int round = 0; round < 30; ++round) {
                Bytes b = good;
                for (int i = 0; i < 3; ++i)
                    b[8 + rng.next() % (b.size() - 8)] = static_cast<uint8_t>(rng.next());
                if (round % 3 == 0)
                    b.resize(b.size() * 2 / 3);
                kezt::writeAll(bad + (type == f.rawType ? ".dng" : ".avif"), b);
                (void)kezt::decodeFile(bad + (type == f.rawType ? ".dng" : ".avif"), {}, type);
                (void)kezt::decodeFile(bad + (type == f.rawType ? ".dng" : ".avif"), {}, -1);
            }
        });
        EXPECT_EQ(printed, "");
    }
}

} // namespace
