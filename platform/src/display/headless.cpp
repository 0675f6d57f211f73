// The headless display: the desktop lives in memory only.
#include "display.h"
#include "os2/pmauto.h"

namespace pm {
namespace {

class HeadlessDisplay final : public Display {
public:
    ULONG kind() const override { return PLT_DISPLAY_HEADLESS; }
    bool readShown(Surface& out) override {
        std::lock_guard lock(state().mutex);
        copyDesktop(out);
        return true;
    }
};

} // namespace

std::unique_ptr<Display> createHeadlessDisplay() {
    return std::make_unique<HeadlessDisplay>();
}

void copyDesktop(Surface& out) {
    out = state().desktop;
}

} // namespace pm
