// Internal result codes of the image library and their mapping to the public
// KEZ_ERR_* codes (done only in status.cpp).
#pragma once

namespace kez {

enum class [[nodiscard]] Status : int{
    Ok,
    NoMemory,
    Unsupported,
    BadOption,
    OpenFailed,
    CreateFailed,
    SeekFailed,
    ReadFailed,
    WriteFailed,
    BadArgument,
    BadMagic,
    BadHeader,
    Truncated,
    TooLarge,
    Corrupt,
    NoSuchImage,
    UnknownType,
    BadType,
    CodecError,
    TooManyPages,
    // Only from a reader's readData: the buffer holds what could be decoded
    // of a damaged or truncated file, the rest filled with a defined value.
    // The entries report it as success and keep the mark with the header.
    Partial,
};

// The one place where internal results become public codes.
int publicCode(Status status);

// Text of a public code; never null.
const char *errorText(int code);

} // namespace kez

// Return early from the enclosing function when `expr` is not Ok.
#define KEZ_TRY(expr)                                                                                        \
    do {                                                                                                     \
        if (::kez::Status kez_try_status_ = (expr); kez_try_status_ != ::kez::Status::Ok)                    \
            return kez_try_status_;                                                                          \
    } while (0)
