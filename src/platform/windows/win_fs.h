// The file system on Windows, through the wide API.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace tmbr::win {

// Metadata. Reparse points that are links (symbolic links, junctions) count
// as links; `follow` reads what they lead to.
Result<FileInfo> statPath(const std::string& path, bool follow);
Result<std::vector<std::string>> listFolder(const std::string& path);

// The size the buffer of listFolderInfo starts with; it grows when an entry
// does not fit.
inline constexpr size_t kFolderBufferBytes = 64 * 1024;
// A folder's entries with their details, from one handle on the folder:
// each as statPath(entry, followLinks) finds it, with the same error texts,
// plus the change time, file number and volume serial number that statPath
// leaves 0 (not for a link followed: those stay 0). Errors of the listing
// itself are those of listFolder. File systems that cannot list so get
// listFolder and statPath.
Result<std::vector<FolderEntry>> listFolderInfo(const std::string& path, bool followLinks,
                                                size_t bufferBytes = kFolderBufferBytes);
Result<std::string> readFile(const std::string& path);
Result<std::unique_ptr<ReadableFile>> openRead(const std::string& path);
// Creates or truncates (or, with `mustBeNew`, creates only). A mode without
// the owner's write bit makes the file read-only.
Result<std::unique_ptr<WritableFile>> openWrite(const std::string& path, uint32_t mode,
                                                bool mustBeNew);
Status makeFolders(const Platform& os, const std::string& path);
Status removeAll(const Platform& os, const std::string& path);
Status removeEmptyFolder(const std::string& path);
Status setReadOnly(const std::string& path, bool readOnly);

// The target text of a symbolic link or junction, as stored in it.
Result<std::string> readLink(const std::string& path);
// The absolute path with every link resolved; the path must exist.
Result<std::string> realPath(const std::string& path);
// Forces the files' contents onto the disk, one after the other.
Status syncFiles(const std::vector<std::string>& paths);

// How long a rename keeps trying while another process (a virus scanner, the
// search indexer) holds one of the files.
constexpr unsigned kRenameRetryBudgetMs = 2000;
// Replaces `to` by `from`; retried for up to `budgetMs` on sharing and
// access violations.
Status renameReplacing(const std::string& from, const std::string& to, unsigned budgetMs);

// Renames `from` to `to` unless something stands at `to` (false then, and
// nothing moved); retried like renameReplacing.
Result<bool> renameIfFree(const std::string& from, const std::string& to, unsigned budgetMs);

// The path upper-cased as the file system compares names.
std::string nameKey(std::string_view path);

// Opens (creating) the lock file and locks it without waiting; nullptr when
// another process holds a conflicting lock.
Result<std::unique_ptr<FileLock>> tryLockFile(const std::string& path, LockMode mode);

}  // namespace tmbr::win
