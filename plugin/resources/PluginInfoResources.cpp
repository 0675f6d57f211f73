#include "resources/PluginInfoResources.h"

#include <array>
#include <string_view>

#include "resources/MimeRows.h"
#include <npapi.h>

namespace {

// A text resource: the characters and two zero bytes.
template <std::size_t N> constexpr std::array<char, N + 1> textResource(const char (&text)[N]) {
    // N counts the literal's own zero, so one more byte makes two: "NPKEZ" has N = 6 and gives 7
    // bytes, five letters and two zeros.
    std::array<char, N + 1> out{};
    for (std::size_t i = 0; i + 1 < N; ++i)
        out[i] = text[i];
    return out; // the last two bytes stay zero
}

// Must count exactly what joinedColumn writes, since the result fixes that array's length: two
// fields of 9 and 10 characters need 9 + 10 + 1 bar + 2 zeros = 22.
template <const char* MimeRow::*Field> constexpr std::size_t joinedSize() {
    std::size_t size = 0;
    for (std::size_t i = 0; i < kMimeRowCount; ++i)
        size += std::string_view(kMimeRows[i].*Field).size() + (i > 0 ? 1 : 0);
    return size + 2;
}

// One column of the MIME rows joined by vertical bars, with two zero bytes.
template <const char* MimeRow::*Field> constexpr auto joinedColumn() {
    std::array<char, joinedSize<Field>()> out{};
    std::size_t at = 0;
    for (std::size_t i = 0; i < kMimeRowCount; ++i) {
        if (i > 0)
            out[at++] = '|';
        for (char c : std::string_view(kMimeRows[i].*Field))
            out[at++] = c;
    }
    return out;
}

// The low byte comes first whatever the machine: 1, 4, 5, 0 becomes 01 00 04 00 05 00 00 00.
constexpr std::array<unsigned char, 8> versionResource(USHORT major, USHORT minor, USHORT revision,
                                                       USHORT build) {
    return {static_cast<unsigned char>(major & 0xFF),    static_cast<unsigned char>(major >> 8),
            static_cast<unsigned char>(minor & 0xFF),    static_cast<unsigned char>(minor >> 8),
            static_cast<unsigned char>(revision & 0xFF), static_cast<unsigned char>(revision >> 8),
            static_cast<unsigned char>(build & 0xFF),    static_cast<unsigned char>(build >> 8)};
}

constexpr auto kVersion = versionResource(1, 4, 5, 0);
constexpr auto kMimeTypes = joinedColumn<&MimeRow::mimeType>();
constexpr auto kDescriptions = joinedColumn<&MimeRow::description>();
constexpr auto kExtensions = joinedColumn<&MimeRow::extensions>();
constexpr auto kFileDescription =
    textResource("The KEZ Plugin allows you to view a variety of image formats.");
constexpr auto kProductName = textResource("Kez Plugin");
constexpr auto kCompanyName = textResource("The npkez project");
constexpr auto kInternalName = textResource("NPKEZ");
constexpr auto kLegalNotice = textResource("Copyright (c) 2026 the npkez developers. Free software.");
constexpr auto kOriginalFilename = textResource("NPKEZ.DLL");

// Keeps only the address of data, so the array must have static storage, as the constants above
// do.
template <typename Array> constexpr RawResource raw(ULONG id, const Array& data) {
    return {id, data.data(), static_cast<ULONG>(data.size())};
}

} // namespace

const RawResource kPluginInfoResources[11] = {
    raw(NP_INFO_ProductVersion, kVersion),
    raw(NP_INFO_MIMEType, kMimeTypes),
    raw(NP_INFO_FileOpenName, kDescriptions),
    raw(NP_INFO_FileExtents, kExtensions),
    raw(NP_INFO_FileDescription, kFileDescription),
    raw(NP_INFO_ProductName, kProductName),
    raw(NP_INFO_CompanyName, kCompanyName),
    raw(NP_INFO_FileVersion, kVersion),
    raw(NP_INFO_InternalName, kInternalName),
    raw(NP_INFO_LegalCopyright, kLegalNotice),
    raw(NP_INFO_OriginalFilename, kOriginalFilename),
};

// The module's build-level description record, with the plug-in's version.
extern "C" __attribute__((used, visibility("default"))) const char _Build_Level[] =
    "@#The npkez project:1.45#@ KEZ bitmap viewer plug-in";
