#pragma once
// Pictures whose decoding waits until the test lets it go: files named "*.held" (small PNGs), held
// on their way to the decoder. A test holds a worker that makes thumbnails in the middle of its
// work this way, on purpose, instead of hoping to catch it there.
#include <QString>

namespace qv::test {

// Writes a held picture at `path` (its name should end in ".held").
void writeHeldPicture(const QString& path);

// While it lives, decoding a held picture waits; the worker goes on at release() or at its end.
class PictureHold {
public:
    PictureHold();
    ~PictureHold();
    PictureHold(const PictureHold&) = delete;
    PictureHold& operator=(const PictureHold&) = delete;

    // Waits until a worker is inside a held picture; false when none came in time.
    bool waitForReader(int timeoutMs);
    void release();
};

}  // namespace qv::test
