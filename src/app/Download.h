#pragma once
// The installer download and the network access shared by the update check.
#include <QString>

#include <chrono>
#include <functional>

class QNetworkAccessManager;

namespace qv::app {

// The main thread's network access (created on first use, lives as long as the application).
QNetworkAccessManager& networkAccessManager();

// How long a download may go without receiving a byte before it is given up.
inline constexpr std::chrono::milliseconds kDownloadStallLimit{30000};

// Fetches the address (with a fresh random number after "?") into "Quorvane/" of the save folder
// under the last path component of the address or, where something already has that name, under
// the first free one of "name (1).ext", "name (2).ext", ...: a download never replaces a file. Only
// an https address is fetched, and a redirect never leads to a less safe one. The file is written
// under a working name (removed when the download fails, and at the next start after a killed
// run) and takes its own name only once whole. The completion runs on the main thread with the
// path of the file just written, only when the server answered 2xx and the file was stored;
// otherwise `failed` runs (on the main thread, perhaps before downloadFile returns) with the reason,
// among them an address that is not https (nothing is fetched), a download that received nothing
// for `stallLimit`, and a write the disk refused, which ends the download at once and names the
// system's cause (or what stops the whole save folder: "the save folder cannot be written: No
// space left on device"). By then the working file is gone.
void downloadFile(const QString& address, std::function<void(const QString& path)> completion = {},
                  std::function<void(const QString& reason)> failed = {},
                  std::chrono::milliseconds stallLimit = kDownloadStallLimit);

// The installer's file name for an address, or empty when its last component cannot be a file
// name ("", "." or "..").
QString installerFileName(const QString& address);

// The name a download takes where `name` is taken, for n = 1, 2, ...: "setup (n).deb", the number
// before the last extension ("setup (n)" without one; ".profile (n)" for a name that only starts
// with a dot).
QString numberedFileName(const QString& name, int n);

}  // namespace qv::app
