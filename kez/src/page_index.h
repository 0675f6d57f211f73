// Offsets of the images of multi-image files, remembered between calls, so
// that reading image N walks on from the nearest image already found instead
// of from the first: counting and opening every image of a file stays linear
// in its size. Only files behind the default I/O functions are remembered
// (known by device, inode, size and change times, so a rewritten file starts
// afresh; the first bytes of every image are compared as well, since file
// times are coarse); with replaced I/O every call walks from the start.
// Thread-safe.
#pragma once

#include "io.h"
#include "stream.h"

#include <cstdint>

namespace kez {

class PageIndex {
public:
    // `walk` tells the walks of different formats apart (one static object
    // per walk, its address is the tag).
    PageIndex(Stream &in, const void *walk);

    // The image to start a walk to image `index` from: the highest image at
    // or before it with a known offset; image 0 at `first` when none is known.
    // Moves the stream.
    void start(int index, int64_t first, int &image, int64_t &offset);
    // Image `image` starts at `offset` (kept when it extends the known run).
    // The stream keeps its position.
    void note(int image, int64_t offset);

private:
    // The first 8 bytes at `offset` (zeros past the end), or false.
    bool lead(int64_t offset, uint64_t &out);

    Stream &in_;
    io::FileIdentity id_;
    const void *walk_;
    bool known_ = false;
};

} // namespace kez
