/*
 * Carries a write from a temporary file to its final name. The order is create, append, finish,
 * moveIntoPlace; finish lets go of the file, so nothing may be appended after it. Until the move
 * succeeds or release() is called, destroying the object removes the temporary file.
 */
#include "core/whole_file.h"

#include "platform/platform.h"

namespace tmbr {

WholeFile::WholeFile(Platform& os, std::unique_ptr<WritableFile> file, std::string tempPath,
                     std::string finalPath)
    : os_(os),
      file_(std::move(file)),
      tempPath_(std::move(tempPath)),
      finalPath_(std::move(finalPath)) {}

Result<std::unique_ptr<WholeFile>> WholeFile::create(Platform& os, std::string tempPath,
                                                     std::string finalPath, uint32_t mode) {
  Result<std::unique_ptr<WritableFile>> file = os.createNew(tempPath, mode);
  // No object exists yet, so a file already standing at tempPath is not removed.
  if (!file.ok()) return file.status();
  return std::unique_ptr<WholeFile>(
      new WholeFile(os, std::move(*file), std::move(tempPath), std::move(finalPath)));
}

WholeFile::~WholeFile() {
  if (moved_) return;
  // Closing comes first because some hosts, such as Windows, may refuse to remove an open file.
  file_.reset();  // closes it when still open
  (void)os_.removeAll(tempPath_);
}

Status WholeFile::append(std::string_view data) {
  return file_->append(data);
}

Status WholeFile::finish(bool sync) {
  Status s = sync ? file_->sync() : Status::Ok();
  // The file is closed even after a failed sync, whose error then takes precedence.
  Status c = file_->close();
  file_.reset();
  return s.ok() ? c : s;
}

Status WholeFile::moveIntoPlace() {
  Status s = os_.rename(tempPath_, finalPath_);
  if (s.ok()) moved_ = true;
  return s;
}

std::unique_ptr<WholeFileFailure> replaceWhole(Platform& os, const std::string& path,
                                               std::string_view data, uint32_t mode,
                                               const std::string& tempSuffix) {
  auto fail = [](WholeFileStage stage, Status s) {
    return std::make_unique<WholeFileFailure>(WholeFileFailure{stage, std::move(s)});
  };
  Result<std::unique_ptr<WholeFile>> file = WholeFile::create(os, path + tempSuffix, path, mode);
  if (!file.ok()) return fail(WholeFileStage::kCreate, file.status());
  Status s = (*file)->append(data);
  if (s.ok()) s = (*file)->finish(/*sync=*/true);
  // Returning destroys the WholeFile, which removes the temporary file; nothing has touched `path`
  // yet.
  if (!s.ok()) return fail(WholeFileStage::kWrite, s);
  s = (*file)->moveIntoPlace();
  if (!s.ok()) return fail(WholeFileStage::kMove, s);
  return nullptr;
}

}  // namespace tmbr
