// Per-user state files of the front end's platform (the registry store, the short-name table):
// where they live, how a text field is escaped in them, and how one is replaced atomically.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace win::store {

// "$XDG_CONFIG_HOME/packvault" (XDG_CONFIG_HOME defaults to $HOME/.config).
std::string ConfigFolder();

// Escapes '%', TAB, CR and LF as %XX so that a field fits one tab-separated line; and back
// (nullopt for a malformed escape).
std::string Escape(const std::string& text);
std::optional<std::string> Unescape(const std::string& text);

// Replaces `path` by `content`: writes a temporary file in the same folder, flushes it to the
// disk, renames it over `path` and flushes the folder. Creates the folder when missing. The
// hook, when set, is called with "partial" (half of the content written), "flushed" and
// "renamed". False (errno set) when any step failed; `path` then still holds the old content.
bool ReplaceFile(const std::string& path, const std::string& content,
                 const std::function<void(const char*)>& hook = {});

// The most a state file may hold; a real one stays far below it.
inline constexpr size_t kMaxStateFile = 1024 * 1024;

// Reads a whole state file. nullopt with errno ENOENT when it does not exist, other errno on
// error. Only a regular file is read (opened without blocking, then checked, so that a FIFO
// or a device never stalls or floods the front end), and only up to `limit` bytes: anything
// else is an error too, `why` (when given) saying what was found.
std::optional<std::string> ReadWholeFile(const std::string& path, std::string* why = nullptr,
                                         size_t limit = kMaxStateFile);

// Holds an exclusive lock on "<path>.lock" for the lifetime of the object (best effort), so
// that two processes do not interleave their read-modify-write of the same store.
class FileLock {
 public:
  explicit FileLock(const std::string& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace win::store
