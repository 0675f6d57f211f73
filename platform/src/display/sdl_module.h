// The interface between the platform library and its SDL2 display module
// (libkezplatform_sdl.so beside it). The library opens the module only when a
// real window is asked for, so that headless processes never load SDL2 and
// the sixty libraries under it. Both sides speak through plain C tables: the
// module sees nothing of the library but what the host table hands it.
#pragma once

#include <cstdint>

#include "os2/os2def.h"

namespace pm {

// Raised whenever a table below changes.
constexpr uint32_t kSdlModuleAbi = 2;

// The pointer shapes the module shows.
enum SdlPointerShape : int { kSdlArrow = 0, kSdlWait = 1, kSdlText = 2 };

// One popup reaching past the desktop (a window of its own surface): its id,
// its place from the desktop's top left (either may lie outside it) and its
// pels, rows top row first.
using SdlOverlaySink = void (*)(void* ctx, uintptr_t id, LONG x, LONG yFromTop, LONG cx, LONG cy,
                                const uint32_t* pels);

// What the library lends the module. Functions marked "locked" are called
// between lockState and unlockState; the others take the lock themselves
// where they need it.
struct SdlHost {
    uint32_t abi;        // kSdlModuleAbi
    uint32_t size;       // sizeof(SdlHost)
    const char* buildId; // KEZ_PM_BUILD_ID of the library
    void (*lockState)();
    void (*unlockState)();
    // Locked: the desktop's pels, 0xAARRGGBB rows top row first; valid until
    // the lock is released.
    const uint32_t* (*desktop)(LONG* cx, LONG* cy);
    // Locked: the text of the window that follows the desktop's size, or "".
    const char* (*followTitle)();
    SdlPointerShape (*pointerShape)();
    // The input functions of display.h.
    void (*mouseMove)(LONG x, LONG yFromTop);
    void (*mouseButton)(int button, bool down, bool doubleClick);
    void (*key)(USHORT fs, USHORT ch, USHORT vk, UCHAR scancode);
    void (*mouseWheel)(int notches, bool horizontal, USHORT keys);
    void (*resizeDesktop)(LONG cx, LONG cy);
    void (*closeRequest)();
    // Locked: every shown popup that has a surface of its own, front last.
    void (*overlays)(SdlOverlaySink sink, void* ctx);
};

// Receives what the window shows (rows top row first); ctx is the caller's.
using SdlShownSink = void (*)(void* ctx, const uint32_t* pels, LONG cx, LONG cy);

// What the module offers: the methods of pm::Display on an opaque window.
struct SdlModule {
    uint32_t abi;        // kSdlModuleAbi
    uint32_t size;       // sizeof(SdlModule)
    const char* buildId; // KEZ_PM_BUILD_ID of the module
    // A window of the desktop's size with its own thread; null when no video
    // device can be opened.
    void* (*open)();
    void (*close)(void* window);
    void (*dirty)(void* window); // called with State::mutex held
    void (*pointerChanged)(void* window);
    void (*desktopResized)(void* window);
    // False when the window cannot be read; otherwise calls sink once.
    bool (*readShown)(void* window, SdlShownSink sink, void* ctx);
    // The window covers the whole screen (on) or has its own size again
    // (off); the desktop follows its size as it does a person's resizing,
    // before the call returns. Called without the state lock.
    void (*setFullScreen)(void* window, bool on);
    // Where the window lies on its screen and the screen's size; false when
    // not known yet.
    bool (*screenArea)(void* window, LONG* windowX, LONG* windowY, LONG* screenCx, LONG* screenCy);
};

// The module's one exported entry, looked up by this name. It keeps host for
// the life of the process and returns its table, or null when host comes from
// another build.
#define KEZ_PM_SDL_ENTRY "kezPlatformSdlModule"
using SdlModuleEntry = const SdlModule* (*)(const SdlHost* host);

} // namespace pm
