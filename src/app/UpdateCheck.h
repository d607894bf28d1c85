#pragma once
// The update check: asks the edition's XML feed whether a newer version exists and records the
// answer in updateAvailable and updateDownloadLocation, and in UpdateStatus whether the feed was
// read or why not (main thread).
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace qv::app {

// The edition's feed address with this process's random number after "?".
QUrl updateFeedUrl();

// The most of a feed's body that is read; a longer one is dropped as a failed check, and one whose
// host announces a longer length is not read at all.
inline constexpr qsizetype kUpdateFeedLimit = 1 << 20;

// Starts the request for the edition's feed and returns at once.
void checkForUpdate();
// The same for a given feed address; `answered` runs after the reply was handled (tests). A reply
// that holds no feed (no host, no answer, an answer without the attributes) is a failed check,
// said with its cause; the earlier result stays.
void checkForUpdate(const QUrl& feed, std::function<void()> answered = {});

// Reads a feed body: the root element's "version" and "downloadLocation" attributes. Without a
// body, XML, root element or either attribute nothing changes and the result is false.
bool handleUpdateFeed(const std::optional<QByteArray>& body);
bool handleUpdateFeed(const std::optional<QByteArray>& body, const QString& installedVersion);

// Whether `offered` is a newer version than `installed`, comparing their numeric parts in order
// (1.10 is newer than 1.9; a missing part counts as 0).
bool isNewerVersion(const QString& installed, const QString& offered);

}  // namespace qv::app
