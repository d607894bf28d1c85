/*
 * Holds the decoding of pictures whose path ends in ".held" until a test releases them.
 * PictureHold raises a shared flag and installs a decode hook. The hook counts itself as waiting,
 * wakes waitForReader, and sleeps until release() clears the flag. The destructor releases before
 * it removes the hook.
 */
#include "HeldPictures.h"

#include <QImage>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "helpers/PictureDecoder.h"

namespace qv::test {

namespace {

struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int waiting = 0;
};

Gate& gate() {
    static Gate g;
    return g;
}

void holdHeldPictures(const QString& path) {
    if (!path.endsWith(QLatin1String(".held"))) return;
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    ++g.waiting;
    // Wakes waitForReader, whose predicate waits for `waiting` to rise above zero.
    g.changed.notify_all();
    g.changed.wait(lock, [&] { return !g.holding; });
    --g.waiting;
}

}  // namespace

void writeHeldPicture(const QString& path) {
    QImage image(16, 9, QImage::Format_RGB32);
    image.fill(Qt::darkMagenta);
    image.save(path, "PNG");
}

PictureHold::PictureHold() {
    {
        std::lock_guard lock(gate().mutex);
        gate().holding = true;
    }
    app::setPictureDecodeHook(holdHeldPictures);
}

PictureHold::~PictureHold() {
    release();
    app::setPictureDecodeHook({});
}

bool PictureHold::waitForReader(int timeoutMs) {
    Gate& g = gate();
    std::unique_lock lock(g.mutex);
    return g.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return g.waiting > 0; });
}

void PictureHold::release() {
    Gate& g = gate();
    std::lock_guard lock(g.mutex);
    g.holding = false;
    g.changed.notify_all();
}

}  // namespace qv::test
