#include "library/files/ImportQueue.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "library/files/ImportRules.h"
#include "state/QtPrint.h"
#include "state/SaveFolderCheck.h"
#include "util/Print.h"
#include "util/RegularFile.h"

namespace qv::library {

namespace {

ImportOutcome copyPicture(const QString& path, const QString& folder) {
    const QString name = QFileInfo(path).fileName();
    // An empty file is no picture nor PDF: nothing is copied.
    if (const QFileInfo source(path); source.isFile() && source.size() == 0)
        return {nullptr, QStringLiteral("%1 was not imported: the file is empty.").arg(name)};
    // The library folder removed while the program runs is made again, as the captures make theirs.
    app::makeAgainInSaveFolder(folder);
    const CopyResult copy = copyIntoFolder(path, folder);
    if (copy.outcome == CopyOutcome::sameFile) {
        util::printLine("Same Folder, No actions.");
        return {};
    }
    if (copy.outcome == CopyOutcome::failed) {
        util::printLine("Copy Error");
        const QString cause = app::writeFailureCause(folder + QLatin1Char('/') + name, copy.error);
        return {nullptr, QStringLiteral("%1 could not be copied into the library: %2").arg(name, cause)};
    }
    LibraryFilePtr item = makeLibraryFile(QUrl::fromLocalFile(copy.destination));
    QString why;
    if (!attachThumbnail(*item, &why)) {
        // Listed all the same, with a plain picture, so that the teacher can delete the copy. The
        // cause is the decoder's, without the copy's path it starts with.
        attachGenericPicture(*item);
        const QString prefix = QStringLiteral("Cannot read the picture ") + copy.destination + QStringLiteral(": ");
        if (why.startsWith(prefix)) why = why.mid(prefix.size());
        if (why.isEmpty()) why = QStringLiteral("it is damaged, or not a picture or PDF that can be read");
        return {item, QStringLiteral("%1 was copied into the library, but it cannot be shown: %2.").arg(name, why)};
    }
    return {item, {}};
}

ImportOutcome convertPresentation(SlideConverter& converter, const QString& path, const QString& folder,
                                  const SlideConverter::Progress& progress) {
    // A FIFO, socket or device named like a presentation is refused before anything reads it.
    std::string why;
    if (!util::isRegularFile(QFile::encodeName(path).toStdString(), true, &why))
        return {nullptr, QStringLiteral("%1 could not be read: %2").arg(QFileInfo(path).fileName(),
                                                                       QString::fromLocal8Bit(why.c_str()))};
    const ConversionResult result = converter.convert(path, folder, progress);
    if (!result.ok) {
        util::printLine(result.error);
        return {nullptr, result.error};
    }
    QString folderPath = result.folder;
    if (!folderPath.endsWith(QLatin1Char('/'))) folderPath += QLatin1Char('/');  // a folder's url ends with "/"
    LibraryFilePtr item = makeLibraryFile(QUrl::fromLocalFile(folderPath));
    if (!attachThumbnail(*item)) {
        attachGenericPicture(*item);
        return {item, QStringLiteral("The slides of %1 were made, but the first one cannot be shown.")
                          .arg(QFileInfo(path).fileName())};
    }
    return {item, {}};
}

}  // namespace

ImportQueue::ImportQueue(const QString& officeProgram, int conversionTimeoutMs) : workers_(std::make_unique<Workers>()) {
    workers_->converter = std::make_shared<SlideConverter>(officeProgram, conversionTimeoutMs);
    workers_->copies.setMaxThreadCount(4);
    workers_->conversions.setMaxThreadCount(1);
}

ImportQueue::~ImportQueue() {
    cancel();
    if (workers_->waitForDone(quitWaitMs)) return;
    util::printLine(QStringLiteral("An import is still busy; it is left to end with the program."));
    (void)workers_.release();  // its workers still use it
}

void ImportQueue::importPicture(const QString& path, const QString& folder, Done done) {
    const QString destination = QDir(folder).filePath(QFileInfo(path).fileName());
    workers_->startInLane(workers_->copies, destination,
                          [path, folder, done = std::move(done)] { done(copyPicture(path, folder)); });
}

void ImportQueue::importPresentation(const QString& path, const QString& folder, std::function<void()> started,
                                     SlideConverter::Progress progress, Done done) {
    // The slide folder is named after the document without its extension.
    const QString destination = QDir(folder).filePath(QFileInfo(path).completeBaseName());
    workers_->startInLane(workers_->conversions, destination,
                          [converter = workers_->converter, path, folder, started = std::move(started),
                           progress = std::move(progress), done = std::move(done)] {
                              if (started) started();
                              done(convertPresentation(*converter, path, folder, progress));
                          });
}

void ImportQueue::Workers::startInLane(QThreadPool& pool, const QString& destination, Job job) {
    const QString key = QDir::cleanPath(destination);
    {
        std::lock_guard lock(lanesMutex);
        auto [lane, opened] = lanes.try_emplace(key);
        if (!opened) {
            lane->second.emplace_back(&pool, std::move(job));
            return;
        }
    }
    pool.start([this, key, job = std::move(job)] {
        job();
        startNextInLane(key);
    });
}

void ImportQueue::Workers::startNextInLane(const QString& key) {
    std::pair<QThreadPool*, Job> next;
    {
        std::lock_guard lock(lanesMutex);
        auto lane = lanes.find(key);
        if (lane->second.empty()) {
            lanes.erase(lane);
            return;
        }
        next = std::move(lane->second.front());
        lane->second.pop_front();
    }
    // Started before this worker ends, so that a pool waited for is never idle while a lane still
    // holds an import.
    next.first->start([this, key, job = std::move(next.second)] {
        job();
        startNextInLane(key);
    });
}

void ImportQueue::cancel() { workers_->converter->cancel(); }

bool ImportQueue::waitForDone(int timeoutMs) { return workers_->waitForDone(timeoutMs); }

bool ImportQueue::Workers::waitForDone(int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    // A lane may hand its next import from one pool to the other: the pools are waited for until
    // no lane is left.
    for (;;) {
        for (QThreadPool* pool : {&copies, &conversions}) {
            const int left = timeoutMs < 0 ? -1 : int(std::max<qint64>(0, timeoutMs - clock.elapsed()));
            if (!pool->waitForDone(left)) return false;
        }
        {
            std::lock_guard lock(lanesMutex);
            if (lanes.empty()) return true;
        }
        if (timeoutMs >= 0 && clock.elapsed() >= timeoutMs) return false;
    }
}

}  // namespace qv::library
