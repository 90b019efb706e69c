#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace rle {

struct AtomicWriteOptions {
  // A new file is made readable by its owner only (it holds secrets); otherwise the umask decides.
  bool secret = false;
};

// Writes `bytes` to a new temporary file in the target's folder, flushes it to disk and renames
// it over `path`, so `path` holds either its old content or all of the new one. On failure the
// temporary file is removed, `path` is untouched and `error` says what went wrong.
// A symbolic link at `path` is written through: its final target is replaced. An existing file
// keeps its permission bits; one that nobody may write is refused, and so is anything but a
// regular file. Temporaries are made 0600 under a short hidden name; ones left behind by a
// writer of ours that was killed are removed.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, std::string& error,
                         const AtomicWriteOptions& options = {});

// The file a write to `path` lands in: `path` with its symbolic links followed (at most 40),
// also when the last one dangles. Empty with `error` set when the links loop or cannot be read.
std::filesystem::path ResolveWriteTarget(const std::filesystem::path& path, std::string& error);

// The start of the name of every temporary made for `path` (in its folder): short and hidden.
std::string AtomicTemporaryPrefix(const std::filesystem::path& path);

enum class ReadFileStatus { Read, Missing, Failed };

// Reads a whole regular file of at most `maxBytes`. Anything else (a folder, FIFO, device, a
// longer file) is refused with `error` naming the reason, without blocking and without reading
// more than `maxBytes` + 1 bytes.
ReadFileStatus ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string& bytes,
                               std::string& error);

}  // namespace rle
