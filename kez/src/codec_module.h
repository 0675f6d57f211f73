// Codecs that kez.so loads from modules in its own folder on first use
// (kez_avif.so, kez_jxl.so, kez_raw.so), so that a process pays for their
// libraries only when it reads or writes such a file. kez.so keeps each such
// format's record (names, flags, recogniser); its operations forward to the
// record the module hands back. A module that is missing, whose libraries are
// missing, or that comes from another build makes every operation of its
// format fail with Unsupported; the other formats are not affected.
#pragma once

#include "format.h"
#include "module_formats.h"

#include <mutex>

namespace kez::codec {

// Raised whenever the records, requests or classes kez.so and a module
// exchange (Format, ImageInfo, Stream, Options, ...) change their layout.
inline constexpr int kModuleAbi = 1;

// What kez.so hands a module: the build it comes from, and the I/O functions
// that the module's streams go through (kez.so's, which kez_io_setup may
// replace).
struct ModuleHost {
    int abi; // kModuleAbi; first, so that a module of any build can read it
    const char *build;
    long (*lseek)(int handle, long offset, int whence);
    int (*read)(int handle, void *buffer, int length);
    int (*write)(int handle, const void *buffer, int length);
};

// The one entry a module exports: its format record, or null when `host` is
// of another ABI or build. Called once per load of kez.so.
using ModuleEntry = const Format *(*)(const ModuleHost *host);
inline constexpr char kModuleEntryName[] = "kez_module_format";

// Judges the first bytes of a file (at most kPrefixSize) without a module.
using Recogniser = bool (*)(const uint8_t *prefix, size_t size);

// A module file in kez.so's folder, opened once, on first use, by whichever
// thread needs it first, and used when it hands back the record of the type
// named `shortName`. It stays loaded for the life of the process.
//
// A file is handed to the module only when `recognise` accepts its first
// bytes, or, where `namedBy` lists extensions (blank-separated, any case),
// when the caller's file name has one of them (camera raw files without a
// signature of their own): probing other content, as a caller does that
// tries every type in turn, never loads the module, and the codec never sees
// (nor prints about) a file that is not of its type.
class Module {
public:
    constexpr Module(const char *fileName, const char *shortName, Recogniser recognise,
                     const char *namedBy = nullptr)
        : fileName_(fileName), shortName_(shortName), recognise_(recognise), namedBy_(namedBy)
    {
    }
    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;

    // The module's record; null when it cannot be used.
    const Format *format();

    // Ok when the file on `in` (rewound first and after) may go to the
    // module, BadMagic when it is not of the module's type; `fileName` may
    // be null.
    Status admit(Stream &in, const char *fileName) const;

private:
    const char *fileName_;
    const char *shortName_;
    Recogniser recognise_;
    const char *namedBy_;
    std::once_flag once_;
    const Format *format_ = nullptr;
};

namespace detail {

template <Module &M> Status imageCount(Stream &in, int &count)
{
    KEZ_TRY(M.admit(in, nullptr));
    const Format *f = M.format();
    return f && f->imageCount ? f->imageCount(in, count) : Status::Unsupported;
}
template <Module &M> Status readHeader(Stream &in, const ReadRequest &request, ImageInfo &info)
{
    KEZ_TRY(M.admit(in, request.fileName));
    const Format *f = M.format();
    return f && f->readHeader ? f->readHeader(in, request, info) : Status::Unsupported;
}
template <Module &M> Status readData(Stream &in, const ImageInfo &info, uint8_t *data)
{
    const Format *f = M.format();
    return f && f->readData ? f->readData(in, info, data) : Status::Unsupported;
}
template <Module &M> Status write(Stream &out, const WriteRequest &request)
{
    const Format *f = M.format();
    return f && f->write ? f->write(out, request) : Status::Unsupported;
}
template <Module &M> Status frameDelay(Stream &in, int index, int &milliseconds)
{
    KEZ_TRY(M.admit(in, nullptr));
    const Format *f = M.format();
    return f && f->frameDelay ? f->frameDelay(in, index, milliseconds) : Status::Unsupported;
}
template <Module &M> Status loopCount(Stream &in, int &loops)
{
    KEZ_TRY(M.admit(in, nullptr));
    const Format *f = M.format();
    return f && f->loopCount ? f->loopCount(in, loops) : Status::Unsupported;
}

} // namespace detail

// Operations that load module M and call its record's.
template <Module &M> constexpr formats::Operations forwarding()
{
    return {detail::imageCount<M>, detail::readHeader<M>, detail::readData<M>,
            detail::write<M>,      detail::frameDelay<M>, detail::loopCount<M>};
}

} // namespace kez::codec
