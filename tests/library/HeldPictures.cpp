#include "HeldPictures.h"

#include <QFile>
#include <QImage>
#include <QImageIOHandler>
#include <QImageIOPlugin>
#include <QtPlugin>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qv::test {

namespace {

constexpr char kSignature[] = "HELD";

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

class HeldPictureHandler : public QImageIOHandler {
public:
    bool canRead() const override { return canRead(device()); }
    static bool canRead(QIODevice* device) { return device && device->peek(4) == kSignature; }
    bool read(QImage* image) override {
        if (!canRead()) return false;
        device()->readAll();
        Gate& g = gate();
        std::unique_lock lock(g.mutex);
        ++g.waiting;
        g.changed.notify_all();
        g.changed.wait(lock, [&] { return !g.holding; });
        --g.waiting;
        *image = QImage(16, 9, QImage::Format_RGB32);
        image->fill(Qt::darkMagenta);
        return true;
    }
};

}  // namespace

class HeldPictureFormat : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "HeldPictures.json")
public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override {
        if (format == "held") return CanRead;
        if (!format.isEmpty()) return {};
        return HeldPictureHandler::canRead(device) ? CanRead : Capabilities();
    }
    QImageIOHandler* create(QIODevice* device, const QByteArray& format) const override {
        auto* handler = new HeldPictureHandler;
        handler->setDevice(device);
        handler->setFormat(format);
        return handler;
    }
};

void writeHeldPicture(const QString& path) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write(kSignature);
}

PictureHold::PictureHold() {
    std::lock_guard lock(gate().mutex);
    gate().holding = true;
}

PictureHold::~PictureHold() { release(); }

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

#include "HeldPictures.moc"

Q_IMPORT_PLUGIN(HeldPictureFormat)
