#include "state/UpdateStatus.h"

namespace qv::app {

UpdateStatus& UpdateStatus::shared() {
    static UpdateStatus status;
    return status;
}

void UpdateStatus::setAsking() { set(Stage::asking, QString()); }
void UpdateStatus::setFeedRead() { set(Stage::feedRead, QString()); }
void UpdateStatus::setFailed(const QString& cause) { set(Stage::failed, cause); }
void UpdateStatus::reset() { set(Stage::notAsked, QString()); }

void UpdateStatus::set(Stage stage, const QString& failure) {
    stage_ = stage;
    failure_ = failure;
    // Also when nothing changed here: the result beside it (updateAvailable) may have.
    emit changed();
}

}  // namespace qv::app
