/*
 * Cleans up what interrupted runs recorded but never finished: it passes the records folder to
 * removeAbandonedWorkingEntries with a callback that stops processes still working in a folder,
 * then prints one line for each removed, restored or kept path.
 */
#include "library/files/Leftovers.h"

#include "library/WorkingFiles.h"
#include "library/files/ProcessGroups.h"
#include "state/QtPrint.h"
#include "util/Print.h"

namespace qv::library {

QStringList removeLeftoversOfEarlierRuns(const QString& recordsFolder) {
    const AbandonedEntries found =
        removeAbandonedWorkingEntries(recordsFolder.isEmpty() ? defaultRecordsFolder() : recordsFolder,
                                      // A LibreOffice of the killed run may still work there.
                                      [](const QString& folder) { stopProcessesWorkingIn(folder); });
    for (const QString& path : found.removed)
        util::printLine("Removed what an interrupted run left behind:", path);
    for (const QString& path : found.restored)
        util::printLine("Put back in its place what an interrupted run had moved aside:", path);
    for (const QString& path : found.leftInPlace)
        util::printLine(
            "Left in place, as nothing shows it is what an interrupted run left and not a file made "
            "later under its name:",
            path);
    // Restored and kept paths are only printed, so callers learn of removals alone.
    return found.removed;
}

}  // namespace qv::library
