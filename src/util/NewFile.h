#pragma once
// Files the program makes under names of its own choosing: a working file is created beside its
// final place under a hidden name that nothing else has, never through a link, and takes its final
// name only where nothing is there yet. Whatever a teacher, another program or another copy of this
// one keeps at a name is never replaced. Plain POSIX file work, callable from any thread.
#include <functional>
#include <string>

#include "util/UniqueFd.h"

namespace qv::util {

// `path` with "_n" before its extension ("a/b.mp4", 2 -> "a/b_2.mp4"); n == 0 gives `path`.
std::string numberedPath(const std::string& path, int n);

// Moves `from` to `to` only where nothing, not even a dangling link, is at `to`. 0 on success,
// else the errno (EEXIST where the name is taken).
int renameNoReplace(const std::string& from, const std::string& to);

// Moves `from` to `wanted` or, where that is taken, to the first free of its numbered names
// ("_1", "_2", ...). `beforeEach` (when given) is told each name just before it is tried, so a
// record can name it first. The name taken goes into `taken`. 0 on success, else the errno.
int renameToFreeName(const std::string& from, const std::string& wanted, std::string* taken,
                     const std::function<void(const std::string&)>& beforeEach = {});

// A new file with no name in `folder`, open for reading and writing, where the file system makes
// one (elsewhere the descriptor is invalid and `error` holds the errno): a run killed before the
// file is named leaves nothing behind. Its mode is what the umask leaves of 0666.
UniqueFd createUnnamedIn(const std::string& folder, int* error);

// Gives the unnamed file open at `fd` the name `wanted` or, where that is taken, the first free of
// its numbered names, never replacing anything. The name taken goes into `taken`. 0 on success,
// else the errno (ENOENT also where there is no /proc to name the file through).
int nameToFreeName(int fd, const std::string& wanted, std::string* taken);

// Makes a new empty file beside `path` under the hidden name ".<name><tag>XXXXXX" (six random
// letters), exclusively and never through a link, with the mode the umask leaves; opened for
// reading and writing, close-on-exec. `beforeEach` (when given) is told each name just before the
// file is made under it, and `beforeNamed` (when given) gets the new file's descriptor: where the
// file system makes unnamed files, before the file has the name, so that a record can say which
// file it is before anyone may find it (elsewhere just after). The name made goes into `made`;
// where none could be made the descriptor is invalid and `error` holds the errno.
UniqueFd createHiddenBeside(const std::string& path, const std::string& tag, std::string* made, int* error,
                            const std::function<void(const std::string&)>& beforeEach = {},
                            const std::function<void(int fd)>& beforeNamed = {});

// Writes all of `data` to `fd`, going on after a short write until it is done or the system
// refuses. 0, or the errno of the refusal (ENOSPC on a full disk), never an error without a cause.
int writeAll(int fd, const void* data, size_t size);

// Whether `path` (not following a link) is the very file open at `fd`.
bool isFileAt(int fd, const std::string& path);

// Removes `path` only where it is still the file open at `fd`: what took its name meanwhile stays.
bool removeIfFileAt(int fd, const std::string& path);

}  // namespace qv::util
