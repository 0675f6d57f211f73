/*
 * Builds the exceptions that carry an image-library error code, and raises them. A failure raised
 * through throwKezException gets its kind from the code by way of kindOfCode, while
 * throwLibraryFailure fixes the kind itself. Both routes end in constructors that copy the texts,
 * so a caller's buffers need not outlive the throw.
 */
#include "imagelib/KezException.h"

namespace {

// Every exception records the raising functions' own location.
constexpr const char* kRaiseFile = "KezException";
constexpr int kRaiseLineWithoutMessage = 47;
constexpr int kRaiseLineWithMessage = 53;

} // namespace

KezException::KezException(int code, int sourceLine, const char* sourceFile)
    : sourceLine_(sourceLine), kind_(kindOfCode(code)), code_(code),
      sourceFile_(sourceFile ? sourceFile : "") {}

KezException::KezException(int code, const char* message, int sourceLine, const char* sourceFile)
    : KezException(kindOfCode(code), code, message, sourceLine, sourceFile) {}

// The given kind is stored even where kindOfCode would choose another. Null texts are replaced
// because building a std::string from null is undefined.
KezException::KezException(KezErrorKind kind, int code, const char* message, int sourceLine,
                           const char* sourceFile)
    : sourceLine_(sourceLine), kind_(kind), code_(code), message_(message ? message : ""),
      sourceFile_(sourceFile ? sourceFile : "") {}

KezException::KezException(const KezException& other) = default;
KezException& KezException::operator=(const KezException& other) {
    if (this == &other)
        return *this;
    // Copy first, so that a failed allocation leaves this object intact.
    KezException copy(other);
    // Swapping these strings cannot throw, so no failure can leave the object half assigned; the
    // old texts are freed with copy.
    message_.swap(copy.message_);
    sourceFile_.swap(copy.sourceFile_);
    sourceLine_ = other.sourceLine_;
    kind_ = other.kind_;
    code_ = other.code_;
    return *this;
}
KezException::~KezException() = default;

KezErrorKind KezException::kindOfCode(int code) {
    switch (code) {
    case KEZ_ERR_NOMEM:
        return KezErrorKind::NoMemory;
    case KEZ_ERR_UNSUPPORTED:
        return KezErrorKind::Unsupported;
    case KEZ_ERR_BADOPTION:
        return KezErrorKind::BadOption;
    case KEZ_ERR_READ:
        return KezErrorKind::Read;
    case KEZ_ERR_WRITE:
        return KezErrorKind::Write;
    case KEZ_ERR_BADARG:
        return KezErrorKind::BadArgument;
    default:
        return KezErrorKind::Library;
    }
}

void throwKezException(int code) {
    throw KezException(code, kRaiseLineWithoutMessage, kRaiseFile);
}

void throwKezException(int code, const char* message) {
    throw KezException(code, message, kRaiseLineWithMessage, kRaiseFile);
}

// Bypasses kindOfCode: KEZ_ERR_NOMEM stays Library here, whereas throwKezException turns the same
// code into NoMemory.
void throwLibraryFailure(int code, const char* step) {
    throw KezException(KezErrorKind::Library, code, step, kRaiseLineWithMessage, kRaiseFile);
}
