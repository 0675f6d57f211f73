// Option texts of Kez_read_header and Kez_write: blank-separated words, each
// either a flag ("ext_bpp") or key=value ("index=2").
#pragma once

#include "status.h"

#include <string>
#include <string_view>
#include <vector>

namespace kez {

class Options {
public:
    // Splits `text` (may be null). Never fails: values are checked on use.
    explicit Options(const char *text);

    bool has(std::string_view flag) const;
    // Integer value of key, `fallback` when absent; BadOption when the value
    // is not a decimal number in [lo, hi].
    Status integer(std::string_view key, long lo, long hi, long fallback, long &out) const;
    // Text value of key, or nullptr when absent.
    const std::string *text(std::string_view key) const;

private:
    struct Word {
        std::string key;
        std::string value;
        bool hasValue;
    };
    std::vector<Word> words_;
};

} // namespace kez
