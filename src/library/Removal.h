#pragma once
// Removing what a library entry shows from the disk, for the cells' delete buttons and the GIF
// maker's clearing up. A removal either happens or says why: an entry whose file is still there
// stays in its list.
#include <QString>

namespace qv::library {

// Removes `path`: a file, a link itself (never what it points to), or a converted presentation's
// folder whole. A folder is removed only where every part of it can go (each folder within is
// writable, as is the one that holds it), so a refusal leaves it whole. Empty on success (also
// where nothing is there any more), else the cause ("Permission denied"), naming the part that
// could not go where that is not `path` itself.
QString removeEntryFromDisk(const QString& path);

}  // namespace qv::library
