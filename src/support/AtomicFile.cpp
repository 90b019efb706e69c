#include "support/AtomicFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#ifdef _WIN32
#include <fstream>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace rle {

// The temporaries of one target share a short prefix made from its name, so a name of up to 255
// bytes still leaves room, and leftovers can be found again.
std::string AtomicTemporaryPrefix(const std::filesystem::path& path) {
  std::uint32_t hash = 2166136261u;  // FNV-1a of the file name
  for (const char c : path.filename().string()) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  char text[16];
  std::snprintf(text, sizeof text, ".rle%08x-", hash);
  return text;
}

ReadFileStatus ReadRegularFile(const std::filesystem::path& path, std::size_t maxBytes, std::string& bytes,
                               std::string& error) {
  bytes.clear();
#ifdef _WIN32
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return ReadFileStatus::Missing;
  if (!std::filesystem::is_regular_file(path, ec)) {
    error = "is not a regular file";
    return ReadFileStatus::Failed;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot be opened";
    return ReadFileStatus::Failed;
  }
  bytes.resize(maxBytes + 1);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
#else
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return ReadFileStatus::Missing;
    error = std::generic_category().message(errno);
    return ReadFileStatus::Failed;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = S_ISDIR(info.st_mode) ? "is a folder" : "is not a regular file";
    return ReadFileStatus::Failed;
  }
  if (static_cast<std::uint64_t>(info.st_size) > maxBytes) {
    ::close(fd);
    error = "is larger than " + std::to_string(maxBytes) + " bytes";
    return ReadFileStatus::Failed;
  }
  // Room for the size the file claims (pseudo-files claim 0) and one byte more, grown while it lasts.
  bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(info.st_size, maxBytes)) + 1);
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have > maxBytes) break;
      bytes.resize(std::min(maxBytes + 1, std::max<std::size_t>(4096, 2 * have)));
    }
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = std::generic_category().message(errno);
      ::close(fd);
      bytes.clear();
      return ReadFileStatus::Failed;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(have);
#endif
  if (bytes.size() > maxBytes) {  // grew while we read it
    bytes.clear();
    error = "is larger than " + std::to_string(maxBytes) + " bytes";
    return ReadFileStatus::Failed;
  }
  return ReadFileStatus::Read;
}

}  // namespace rle
