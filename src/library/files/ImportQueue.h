#pragma once
// The road of files into the library folder, off the main thread. Pictures and PDFs are copied
// and get their thumbnails side by side, several at once; presentations are converted by
// LibreOffice one after another; a copy never waits behind the conversion of another name. Imports
// that end at the same place in the library (the same file name, or a presentation and its slide
// folder's name) run one after another in the order they were asked for, whatever their kind: the
// last one asked for is the one left on disk, and its outcome is handed over last. Each import ends with one outcome,
// handed to its `done` on the worker: the item to list (with its thumbnail), or what to tell the
// teacher.
#include <QString>
#include <QThreadPool>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "library/LibraryFile.h"
#include "library/files/SlideConverter.h"

namespace qv::library {

struct ImportOutcome {
    LibraryFilePtr item;  // to list; none when there is nothing to list
    QString error;        // for the teacher; empty when all went well (or nothing was to be done)
};

class ImportQueue {
public:
    // How long quitting waits for a worker of the file library before it leaves it to end with
    // the process (a copy from a slow or stalled disk, say).
    static constexpr int quitWaitMs = 3000;

    ImportQueue(const QString& officeProgram, int conversionTimeoutMs);
    // Stops a running conversion (LibreOffice with all it started) and waits for the workers, at
    // most quitWaitMs: a worker still busy then is left running with what it uses, and what it
    // finishes is handed to no one.
    ~ImportQueue();
    ImportQueue(const ImportQueue&) = delete;
    ImportQueue& operator=(const ImportQueue&) = delete;

    using Done = std::function<void(const ImportOutcome&)>;
    // Copies a picture or PDF into `folder` under its own name and reads its thumbnail.
    void importPicture(const QString& path, const QString& folder, Done done);
    // Converts a presentation into a folder of slides in `folder`: `started` runs when its turn
    // comes, `progress` while the pages are drawn.
    void importPresentation(const QString& path, const QString& folder, std::function<void()> started,
                            SlideConverter::Progress progress, Done done);

    // Stops the running conversion and every later one (any thread).
    void cancel();
    // True once every import has ended (tests); false when `timeoutMs` passed first.
    bool waitForDone(int timeoutMs);

private:
    // The workers and what they use; the workers reach it by pointer, so that it can outlive the
    // queue when quitting leaves them running.
    struct Workers {
        using Job = std::function<void()>;
        // Runs `job` in `pool` once every earlier import ending at `destination` has ended.
        void startInLane(QThreadPool& pool, const QString& destination, Job job);
        // Runs in a worker after a job of `destination`'s lane: starts the next one, or ends the lane.
        void startNextInLane(const QString& destination);
        bool waitForDone(int timeoutMs);

        std::shared_ptr<SlideConverter> converter;
        QThreadPool copies;
        QThreadPool conversions;  // one at a time: LibreOffice works in one profile
        std::mutex lanesMutex;
        // Per destination with an import running: the imports waiting behind it, in order, each
        // with its pool. A destination is here exactly while one of its imports runs.
        std::map<QString, std::deque<std::pair<QThreadPool*, Job>>> lanes;
    };
    std::unique_ptr<Workers> workers_;
};

}  // namespace qv::library
