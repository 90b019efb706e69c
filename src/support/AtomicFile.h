#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace rle {

struct AtomicWriteOptions {
  // Readable by its owner only, whether new or replacing a file (it holds secrets or a report).
  // Otherwise a new file gets the mode the umask gives and a replaced file keeps its permission bits.
  bool secret = false;
  // False: only a new file is made, and a name that exists (even one that appears while the content
  // is written) is left as it is.
  bool replace = false;
  // For tests: runs when the content is on disk, just before the name is taken.
  std::function<void()> beforePublish = nullptr;
};

enum class WriteStatus {
  Written,
  Exists,   // create only, and the name was taken
  Refused,  // a link at the name that another user made in a shared folder: left alone
  Failed,   // anything else; `error` says what
};

// Writes `bytes` to a temporary file in the target's folder, flushes it to disk and gives it the
// name `path` in one step, so `path` holds either its old content or all of the new one. On failure
// the temporary is removed and `path` is untouched.
// The last component of `path` is never followed: a symbolic link there is replaced itself, never
// its target, and only when it is the user's own or the folder is not a shared sticky one. A folder,
// FIFO or device at the name is refused, and so is a read-only file. Temporaries are made 0600 under
// a short hidden name; ones left behind by a writer of ours that was killed are removed.
WriteStatus WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string& error,
                                const AtomicWriteOptions& options = {});

// Creates `path` for writing as a new file, readable by its owner only, without following a link at
// the name. A file descriptor (POSIX, or the C runtime's on Windows), or -1 with `error` set.
int CreateNewFile(const std::filesystem::path& path, std::string& error);

// The start of the name of every temporary made for `path` (in its folder): short and hidden.
std::string AtomicTemporaryPrefix(const std::filesystem::path& path);

enum class ReadFileStatus { Read, Missing, Failed };

// Reads a whole regular file of at most `maxBytes`. Anything else (a folder, FIFO, device, a
// longer file) is refused with `error` naming the reason, without blocking and without reading
// more than `maxBytes` + 1 bytes.
ReadFileStatus ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string& bytes,
                               std::string& error);

}  // namespace rle
