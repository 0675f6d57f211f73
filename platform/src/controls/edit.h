// Single-line text editing shared by entry fields, combo boxes and spin
// buttons: cursor, selection, limit and keyboard editing.
#pragma once

#include <functional>
#include <string>

#include "controls.h"

namespace ctl {

struct EditLine {
    size_t cursor = 0;
    size_t anchor = 0; // selection is [min(anchor, cursor), max(...))
    size_t limit = 32;
    LONG scroll = 0; // pels scrolled off at the left
    bool readOnly = false;

    size_t selFirst() const { return std::min(anchor, cursor); }
    size_t selLast() const { return std::max(anchor, cursor); }
    void clamp(const std::string& text) {
        cursor = std::min(cursor, text.size());
        anchor = std::min(anchor, text.size());
    }
};

enum class EditResult { Ignored, Moved, Changed, Refused };

// Applies one WM_CHAR to text; accept filters typed characters.
EditResult editKey(EditLine& e, std::string& text, MPARAM mp1, MPARAM mp2,
                   const std::function<bool(char)>& accept = nullptr);
// Draws the text in r (sunken field, white) with selection and, when
// focused, the cursor. align is DT_LEFT, DT_CENTER or DT_RIGHT.
void paintEdit(HPS hps, RECTL r, const std::string& text, EditLine& e, bool focus, bool enabled, ULONG align);
// The character position nearest to x pels within the field r.
size_t editHit(HPS hps, RECTL r, const std::string& text, const EditLine& e, LONG x, ULONG align);

} // namespace ctl
