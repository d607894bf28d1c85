#pragma once
// Pictures whose reading waits until the test lets it go: a picture format of the tests' own
// (files named "*.held"), read through the same image reader as any picture. A test holds a worker
// that makes thumbnails in the middle of its work this way, on purpose, instead of hoping to catch
// it there.
#include <QString>

namespace qv::test {

// Writes a held picture at `path`.
void writeHeldPicture(const QString& path);

// While it lives, reading a held picture waits; the reader goes on at release() or at its end.
class PictureHold {
public:
    PictureHold();
    ~PictureHold();
    PictureHold(const PictureHold&) = delete;
    PictureHold& operator=(const PictureHold&) = delete;

    // Waits until a reader is inside a held picture; false when none came in time.
    bool waitForReader(int timeoutMs);
    void release();
};

}  // namespace qv::test
