/*
 * Splits an option text once into words, kept in their written order, and answers each query by
 * scanning them. Values stay text until integer parses them, so a bad number is reported only by
 * the query for its key.
 */
#include "options.h"

#include <cerrno>
#include <cstdlib>

namespace kez {

Options::Options(const char *text)
{
    if (text == nullptr)
        return;
    std::string_view all(text);
    size_t i = 0;
    while (i < all.size()) {
        while (i < all.size() && (all[i] == ' ' || all[i] == '\t' || all[i] == '\n' || all[i] == '\r'))
            ++i;
        size_t start = i;
        while (i < all.size() && all[i] != ' ' && all[i] != '\t' && all[i] != '\n' && all[i] != '\r')
            ++i;
        // Blanks at the end of the text leave an empty last word.
        if (i == start)
            break;
        std::string_view word = all.substr(start, i - start);
        // The first equals sign splits, so a=b=c gives key a and value b=c.
        size_t eq = word.find('=');
        if (eq == std::string_view::npos)
            words_.push_back({std::string(word), {}, false});
        else
            words_.push_back({std::string(word.substr(0, eq)), std::string(word.substr(eq + 1)), true});
    }
}

bool Options::has(std::string_view flag) const
{
    for (const Word &w : words_)
        if (w.key == flag)
            return true;
    return false;
}

const std::string *Options::text(std::string_view key) const
{
    // The last occurrence wins, as with command lines.
    const std::string *found = nullptr;
    for (const Word &w : words_)
        if (w.key == key)
            found = &w.value;
    return found;
}

Status Options::integer(std::string_view key, long lo, long hi, long fallback, long &out) const
{
    const Word *found = nullptr;
    for (const Word &w : words_)
        if (w.key == key)
            found = &w;
    if (found == nullptr) {
        // The fallback is not checked against lo and hi.
        out = fallback;
        return Status::Ok;
    }
    const std::string &v = found->value;
    if (!found->hasValue || v.empty())
        return Status::BadOption;
    size_t i = (v[0] == '-' || v[0] == '+') ? 1 : 0;
    if (i == v.size())
        return Status::BadOption;
    // strtol would stop quietly at the x of 12x, so each character is checked first.
    for (size_t k = i; k < v.size(); ++k)
        if (v[k] < '0' || v[k] > '9')
            return Status::BadOption;
    errno = 0;
    long n = std::strtol(v.c_str(), nullptr, 10);
    // strtol clamps an overflowing number to the limits of long, which may lie within lo and hi;
    // errno tells it apart.
    if (errno == ERANGE || n < lo || n > hi)
        return Status::BadOption;
    out = n;
    return Status::Ok;
}

} // namespace kez
