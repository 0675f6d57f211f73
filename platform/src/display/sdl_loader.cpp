// The SDL2 display, opened from libkezplatform_sdl.so beside this library
// the first time a real window is asked for. A process that stays headless
// never loads SDL2; a missing or foreign module gives no display, as a
// missing video device does.
#include <dlfcn.h>

#include <cstring>
#include <mutex>
#include <string>

#include "display.h"
#include "os2/pmauto.h"
#include "sdl_module.h"

namespace pm {
namespace {

void lockState() {
    state().mutex.lock();
}

void unlockState() {
    state().mutex.unlock();
}

const uint32_t* desktopPels(LONG* cx, LONG* cy) {
    const Surface& s = state().desktop;
    *cx = s.width;
    *cy = s.height;
    return s.pixels.data();
}

const char* followTitle() {
    Window* w = state().followWindow ? findWindow(state().followWindow) : nullptr;
    return w ? w->text.c_str() : "";
}

SdlPointerShape pointerShape() {
    HPOINTER p;
    {
        std::lock_guard lock(state().mutex);
        p = state().pointer;
    }
    if (p == WinQuerySysPointer(HWND_DESKTOP, SPTR_WAIT, FALSE))
        return kSdlWait;
    if (p == WinQuerySysPointer(HWND_DESKTOP, SPTR_TEXT, FALSE))
        return kSdlText;
    return kSdlArrow;
}

void overlays(SdlOverlaySink sink, void* ctx) {
    Window* desktop = findWindow(HWND_DESKTOP);
    if (!desktop)
        return;
    for (auto it = desktop->children.rbegin(); it != desktop->children.rend(); ++it) {
        Window* w = findWindow(*it);
        if (!w || !w->ownSurface || !isVisible(w))
            continue;
        const Surface& s = *w->ownSurface;
        sink(ctx, static_cast<uintptr_t>(w->hwnd), w->x, state().desktop.height - (w->y + s.height), s.width,
             s.height, s.pixels.data());
    }
}

const SdlHost kHost = {
    kSdlModuleAbi, sizeof(SdlHost),  KEZ_PM_BUILD_ID, lockState,        unlockState,
    desktopPels,   followTitle,      pointerShape,    injectMouseMove,  injectMouseButton,
    injectKey,     injectMouseWheel, resizeDesktop,   postCloseRequest, overlays,
};

// The module's path: its name in the folder this library was loaded from.
std::string modulePath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&createSdlDisplay), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    path.erase(slash == std::string::npos ? 0 : slash + 1);
    return path + KEZ_PM_SDL_MODULE;
}

// Loads the module once; it stays loaded for the life of the process, since
// SDL2 and the libraries it loads do not expect to be unloaded.
const SdlModule* loadModule() {
    static const SdlModule* module = nullptr;
    static std::once_flag once;
    std::call_once(once, [] {
        // A name without a folder would make dlopen search the library path.
        const std::string path = modulePath();
        if (path.find('/') == std::string::npos)
            return;
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            return;
        auto entry = reinterpret_cast<SdlModuleEntry>(dlsym(handle, KEZ_PM_SDL_ENTRY));
        const SdlModule* m = entry ? entry(&kHost) : nullptr;
        if (!m || m->abi != kSdlModuleAbi || m->size != sizeof(SdlModule) || !m->buildId ||
            std::strcmp(m->buildId, KEZ_PM_BUILD_ID) != 0) {
            dlclose(handle);
            return;
        }
        module = m;
    });
    return module;
}

class ModuleDisplay final : public Display {
public:
    ModuleDisplay(const SdlModule* module, void* window) : module_(module), window_(window) {}
    ~ModuleDisplay() override { module_->close(window_); }
    ModuleDisplay(const ModuleDisplay&) = delete;
    ModuleDisplay& operator=(const ModuleDisplay&) = delete;

    ULONG kind() const override { return PLT_DISPLAY_SDL; }
    void dirty() override { module_->dirty(window_); }
    void pointerChanged() override { module_->pointerChanged(window_); }
    void desktopResized() override { module_->desktopResized(window_); }
    RECTL screenArea(LONG desktopCx, LONG desktopCy) override {
        LONG wx = 0, wy = 0, sw = 0, sh = 0;
        if (!module_->screenArea(window_, &wx, &wy, &sw, &sh) || sw <= 0 || sh <= 0)
            return RECTL{0, 0, desktopCx, desktopCy};
        // The screen's top lies wy above the desktop's top (y grows upwards).
        return RECTL{-wx, desktopCy + wy - sh, sw - wx, desktopCy + wy};
    }
    bool setFullScreen(bool on) override {
        module_->setFullScreen(window_, on);
        return true;
    }

    bool readShown(Surface& out) override {
        return module_->readShown(
            window_,
            [](void* ctx, const uint32_t* pels, LONG cx, LONG cy) {
                Surface& s = *static_cast<Surface*>(ctx);
                s.width = cx;
                s.height = cy;
                s.pixels.assign(pels, pels + static_cast<size_t>(cx) * cy);
            },
            &out);
    }

private:
    const SdlModule* module_;
    void* window_;
};

} // namespace

std::unique_ptr<Display> createSdlDisplay() {
    const SdlModule* module = loadModule();
    if (!module)
        return nullptr;
    void* window = module->open();
    if (!window)
        return nullptr;
    return std::make_unique<ModuleDisplay>(module, window);
}

} // namespace pm
