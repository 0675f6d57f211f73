// The code of the KezException a call raises (0 when it raises nothing), and
// its message.
#pragma once

#include <functional>
#include <string>

#include "imagelib/KezException.h"

inline int codeOf(const std::function<void()>& f, std::string* message = nullptr) {
    try {
        f();
    } catch (const KezException& e) {
        if (message)
            *message = e.message();
        return e.code();
    }
    return 0;
}
