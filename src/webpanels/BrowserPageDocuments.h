#pragma once
// The PDF documents pages of the browser lead to (a lesson page's link to its handout, a
// worksheet a form makes): the web engine's own download of what the page's load received is
// taken into a private folder, checked to be a PDF, and handed to the PDF viewer as a local
// document is. Nothing is fetched a second time: the bytes shown are the bytes the page's load
// received, with its cookies and its form's data, from wherever the engine was led.
//
// The folder is "quorvane-page-documents" in the user's runtime folder, made readable by the user
// alone; each document has a folder of its own there under a name drawn at random, so that it
// keeps its own name. A record (util/WorkingRecords.h) names that folder before it is made; the
// folder goes when its document is given up, when the browser that showed it goes, or when the
// program quits, and a start follows the records a killed run left to what it left, and removes
// nothing else.
//
// What the folder holds is bounded: one document at most `largestBytes` (64 MiB), and the
// documents of a run together at most `keptBytes` (128 MiB), counted as they arrive; the oldest
// documents give way to a new one. The bytes are counted as the engine writes them into the
// document's folder, not only when it reports its progress. A document given up (the page went on,
// the teacher cancelled, the browser closed) leaves nothing behind at once.
// Main thread only.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class QTimer;
class QWebEngineDownloadRequest;

namespace qv::webpanels {

class BrowserPageDocuments : public QObject {
    Q_OBJECT
public:
    explicit BrowserPageDocuments(QObject* parent = nullptr);
    // Gives up the document under way; the documents taken here go.
    ~BrowserPageDocuments() override;

    struct Handlers {
        // As it arrives: the bytes so far and the whole (-1 while unknown).
        std::function<void(qint64 received, qint64 total)> progress;
        // Exactly one of these two follows, later, on the main thread: `fetched` with the
        // document's path once it arrived whole and is a PDF, `failed` with why not (the engine's
        // or the disk's own words, or what the document is not). Neither for a document given up.
        std::function<void(const QString& path)> fetched;
        std::function<void(const QString& why)> failed;
    };
    // Takes the engine's download `download` of a PDF the page's load received, under the name
    // `suggestedName` (its last component, ".pdf" added where it lacks it). A document under way
    // is given up for it. The document is known by `source`, the address the page linked to;
    // `posted`: a form's POST made it (its address alone does not make it again).
    void take(QWebEngineDownloadRequest* download, const QUrl& source, Handlers handlers, bool posted = false);
    // Whether a document is under way; whether `download` is its download.
    bool arriving() const;
    bool taking(const QWebEngineDownloadRequest* download) const;
    // Gives the document under way up: its download is cancelled and its folder goes at once;
    // neither handler is called.
    void abandon();
    // The address the page linked to for a document taken here (also after it gave way).
    std::optional<QUrl> sourceOf(const QString& path) const;
    // Whether a form's POST made a document taken here.
    bool madeByPost(const QString& path) const { return posted_.contains(path); }

    // The largest document (64 MiB), what a run's documents hold together at most (128 MiB), and
    // how long a document may go without anything arriving (60 s). Tests set smaller ones.
    static inline qint64 largestBytes = qint64(64) << 20;
    static inline qint64 keptBytes = qint64(128) << 20;
    static inline int stalledMs = 60000;
    // Where the records go; empty: the program's own (util::defaultRecordsFolder). Where the
    // private folder is made; empty: the user's runtime folder. Tests set their own.
    static inline QString recordsFolder;
    static inline QString folderInside;

    // The private folder, made if need be; none (with why in `why`) when it cannot be had as a
    // folder of the user's alone.
    static std::optional<QString> folder(QString* why = nullptr);
    // Follows the records that runs which ended left to the document folders they named, and
    // removes those, printing a line for each; the folders removed. Any thread: it waits for the
    // other passes over the program's records.
    static QStringList removeLeftovers();
    // A new folder for one document in the private folder, under a name drawn at random, named by
    // a record written before it is made; it counts towards the bound until it goes. None, with
    // why, when it cannot be made.
    static std::optional<QString> newFolder(QString* why = nullptr);
    // Removes every document of this run (the program quits).
    static void removeAll();
    // The documents of this run still kept, oldest first (their paths).
    static QStringList keptDocuments();

    // The name a fetched document is kept under.
    static QString documentName(const QString& suggestedName);

private:
    struct Arrival;
    void finished();
    void fail(const QString& why);
    void giveUp(const QString& why);
    // What the document under way holds now; false when it was given up for it.
    bool count(qint64 bytes);

    QTimer* stalled_;
    std::unique_ptr<Arrival> arrival_;
    QStringList made_;                // the folders of the documents taken here
    QStringList givenUp_;             // of those given up, the folders still watched
    QHash<QString, QUrl> sources_;    // document path -> the address the page linked to
    QSet<QString> posted_;            // of those, the ones a form's POST made
    QStringList sourceOrder_;         // oldest first, to keep the table bounded
};

}  // namespace qv::webpanels
