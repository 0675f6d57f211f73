/*
 * Translates in two separate steps: an internal Status becomes a public number, and a public
 * number, not a Status, becomes a fixed English text.
 */
#include "status.h"

#include "kez.h"

namespace kez {

int publicCode(Status status)
{
    // There is no default label, so a compiler's switch warning can point out a newly added Status
    // that has no case here.
    switch (status) {
    case Status::Ok: return KEZ_OK;
    case Status::NoMemory: return KEZ_ERR_NOMEM;
    case Status::Unsupported: return KEZ_ERR_UNSUPPORTED;
    case Status::BadOption: return KEZ_ERR_BADOPTION;
    case Status::OpenFailed: return KEZ_ERR_OPEN;
    case Status::CreateFailed: return KEZ_ERR_CREATE;
    case Status::SeekFailed: return KEZ_ERR_SEEK;
    case Status::ReadFailed: return KEZ_ERR_READ;
    case Status::WriteFailed: return KEZ_ERR_WRITE;
    case Status::BadArgument: return KEZ_ERR_BADARG;
    case Status::BadMagic: return KEZ_ERR_BADMAGIC;
    case Status::BadHeader: return KEZ_ERR_BADHEADER;
    case Status::Truncated: return KEZ_ERR_TRUNCATED;
    case Status::TooLarge: return KEZ_ERR_TOOLARGE;
    case Status::Corrupt: return KEZ_ERR_CORRUPT;
    case Status::NoSuchImage: return KEZ_ERR_NOINDEX;
    case Status::UnknownType: return KEZ_ERR_UNKNOWNTYPE;
    case Status::BadType: return KEZ_ERR_BADTYPE;
    case Status::CodecError: return KEZ_ERR_CODEC;
    case Status::TooManyPages: return KEZ_ERR_TOOMANYPAGES;
    // The code alone no longer tells this from Ok, so a caller that needs the difference must test
    // the Status before converting it.
    case Status::Partial: return KEZ_OK;
    }
    // Reached only by a value that matches no case, such as an integer cast to Status.
    return KEZ_ERR_BADARG;
}

const char *errorText(int code)
{
    // Indexed by the code itself, so the order must follow the KEZ_ERR_* values; a text too few
    // would leave a null pointer at the end.
    static const char *const texts[KEZ_ERR_COUNT] = {
        "No error",
        "Out of memory",
        "Not supported",
        "Bad option or argument",
        "Cannot open file",
        "Cannot create file",
        "Cannot seek in file",
        "Cannot read file",
        "Cannot write file",
        "Bad argument",
        "File is not of the expected type",
        "Bad or inconsistent header",
        "File ends too early",
        "Image too large",
        "Corrupt image data",
        "No image with that index in the file",
        "File type not recognised",
        "File type index out of range",
        "The codec reported an error",
        "Too many images in the file",
    };
    if (code < 0 || code >= KEZ_ERR_COUNT)
        return "Unknown error";
    return texts[code];
}

} // namespace kez
