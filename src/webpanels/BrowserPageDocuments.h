#pragma once
// The PDF documents pages of the browser lead to (a lesson page's link to its handout): fetched
// by the program itself into a private folder of its own, checked to be a PDF, and handed to the
// PDF viewer as a local document is.
//
// The folder is "quorvane-page-documents" in the user's runtime folder, made readable by the user
// alone; each run of the program keeps its documents in a folder named by its process id and
// that process's start time ("run-<pid>-<start>"), one folder for each document under it so that
// a document keeps its own name. A run's folder goes when the program quits; a start removes the
// folders of runs that no longer run (a program that was killed), and nothing else there.
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

namespace qv::webpanels {

class BrowserPageDocuments : public QObject {
    Q_OBJECT
public:
    explicit BrowserPageDocuments(QObject* parent = nullptr);
    ~BrowserPageDocuments() override;

    // Fetches `url` into a folder of its own under the run's folder, named after `suggestedName`
    // (its last component, ".pdf" added where it lacks it). Then exactly one of the two is
    // called, later, on the main thread: `fetched` with the document's path once it arrived
    // whole and is a PDF, or `failed` with why not (the network's or the disk's own words, or
    // what the document is not). A fetch under way is given up for a new one.
    void fetch(const QUrl& url, const QString& suggestedName, std::function<void(const QString& path)> fetched,
               std::function<void(const QString& why)> failed);

    // The largest document fetched (64 MiB), and how long a fetch may go without anything
    // arriving (60 s). Tests set smaller ones.
    static inline qint64 largestBytes = qint64(64) << 20;
    static inline int stalledMs = 60000;

    // The private folder, made if need be; none (with why in `why`) when it cannot be had as a
    // folder of the user's alone.
    static std::optional<QString> folder(QString* why = nullptr);
    // This run's folder under it ("run-<pid>-<start>").
    static QString runFolderName();
    // Removes the folders of earlier runs that no longer run; the names of what was removed.
    static QStringList removeLeftovers();
    // Removes this run's folder (the program quits).
    static void removeRunFolder();

    // The name a fetched document is kept under.
    static QString documentName(const QString& suggestedName);

private:
    void finish(const std::optional<QString>& why);

    QNetworkAccessManager* network_;
    QPointer<QNetworkReply> reply_;
    QFile* file_ = nullptr;
    QString folder_;    // the fetch's own folder
    QStringList made_;  // the folders of the documents fetched here
    std::function<void(const QString&)> fetched_;
    std::function<void(const QString&)> failed_;
};

}  // namespace qv::webpanels
