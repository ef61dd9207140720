#include "core/store/place_file.h"

#include <vector>

#include "core/locations.h"
#include "core/whole_file.h"
#include "platform/platform.h"

namespace tmbr {

Status makeWayDown(Platform& os, const std::string& root, const std::string& target) {
  std::vector<std::string> chain;  // the folders from `target` up to below `root`
  for (std::string f = os.dir(target); f != root && os.isStrictlyInside(root, f); f = os.dir(f)) {
    chain.push_back(f);
  }
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    Result<FileInfo> info = os.lstat(*it);
    if (!info.ok()) {
      if (!info.status().isNotFound()) return info.status();
      // Its parent was just looked at and is a real folder, so no link can
      // lead this creation elsewhere.
      if (Status s = os.makeFolders(*it, kFolderMode); !s.ok()) return s;
      continue;
    }
    if (info->kind == FileKind::kSymlink) {
      return Status::Failure(*it + " is a link; nothing is written through it");
    }
    if (info->kind != FileKind::kFolder) return Status::Failure(*it + " is not a folder");
  }
  return Status::Ok();
}

namespace {

// A failure as the user should read it: about `target`, without the name of
// the temporary file the host's text may carry ("<call> <path>: <what>").
Status aboutTarget(const Status& s, const std::string& temp, const std::string& target) {
  const std::string& text = s.message();
  const size_t at = text.find(temp + ": ");
  if (at == std::string::npos) return s;
  return Status::Failure(target + ": " + text.substr(at + temp.size() + 2));
}

}  // namespace

Status placeFile(Platform& os, const std::string& root, const std::string& target,
                 std::string_view data) {
  if (!os.isStrictlyInside(root, target)) return Status::Failure(target + " is outside " + root);
  if (Status s = makeWayDown(os, root, target); !s.ok()) return s;
  Result<FileInfo> there = os.lstat(target);
  if (there.ok() && there->kind == FileKind::kFolder) {
    return Status::Failure(target + " is a folder");
  }
  // The temporary name is short, so that it fits wherever the final one does.
  const std::string temp = os.join(os.dir(target), ".tmbr-" + UntestedRandomString(12) + ".new");
  Result<std::unique_ptr<WholeFile>> file = WholeFile::create(os, temp, target, kFileMode);
  if (!file.ok()) return aboutTarget(file.status(), temp, target);
  Status s = (*file)->append(data);
  if (s.ok()) s = (*file)->finish(/*sync=*/false);
  const bool regular = there.ok() && there->kind == FileKind::kRegular;
  if (s.ok() && regular) s = os.setMode(temp, there->mode & 07777);
  // A read-only file cannot be renamed over on every host (Windows): its
  // bits are lifted for the rename, and the new file carries them again.
  const bool readOnly = regular && (there->mode & 0200) == 0;
  if (s.ok() && readOnly) s = os.setMode(target, (there->mode & 07777) | 0200);
  if (s.ok()) {
    s = (*file)->moveIntoPlace();
    if (!s.ok() && readOnly) (void)os.setMode(target, there->mode & 07777);
  }
  return s.ok() ? s : aboutTarget(s, temp, target);  // a failed file removes its temporary name
}

}  // namespace tmbr
