#pragma once
// How far the update check got, beside its result (updateAvailable, updateDownloadLocation): not
// asked yet, asking, the feed read, or failed with its cause. It says when an answer comes, so
// that the Settings button and its popover show the answer at once.
//
// Threads: main thread only.
#include <QObject>
#include <QString>

namespace qv::app {

class UpdateStatus : public QObject {
    Q_OBJECT
public:
    enum class Stage { notAsked, asking, feedRead, failed };

    static UpdateStatus& shared();

    Stage stage() const { return stage_; }
    // Why the last check failed (empty unless the stage is `failed`).
    const QString& failure() const { return failure_; }

    void setAsking();
    void setFeedRead();
    void setFailed(const QString& cause);
    // Back to "not asked" (a new process's state; tests).
    void reset();

signals:
    void changed();

private:
    void set(Stage stage, const QString& failure);

    Stage stage_ = Stage::notAsked;
    QString failure_;
};

}  // namespace qv::app
