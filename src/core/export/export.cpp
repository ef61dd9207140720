#include "core/export/export.h"

#include <optional>

#include "core/console.h"
#include "core/locations.h"

namespace tmbr {

namespace {

bool startsWith(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool endsWith(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// `folder` is `inner` or lies above it, by the text of the two clean paths.
bool holds(PathStyle style, const std::string& folder, const std::string& inner) {
  return paths::clean(style, folder) == paths::clean(style, inner) ||
         paths::isStrictlyInside(style, folder, inner);
}

std::string anchored(Platform& os, const std::string& workFolder, const std::string& p) {
  const PathStyle style = os.pathStyle();
  if (paths::isAbsolute(style, p) || paths::volumeNameLength(style, p) != 0) return os.clean(p);
  return os.join(workFolder, p);
}

// The path with every link resolved as far as it exists: the part that does
// not exist yet is joined to what its nearest existing folder resolves to.
std::optional<std::string> resolved(Platform& os, const std::string& path) {
  std::string rest;
  for (std::string p = path;;) {
    Result<std::string> real = os.realPath(p);
    if (real.ok()) return rest.empty() ? *real : os.join(*real, rest);
    const std::string up = os.dir(p);
    if (up == p) return std::nullopt;
    rest = rest.empty() ? os.base(p) : os.join(os.base(p), rest);
    p = up;
  }
}

// Why emptying `destination` would reach into the root folder, which the
// export must leave whole: it is the root folder, holds it, or lies inside
// it (a project's own subfolder, say). Judged by the paths' text, and again
// with every link resolved. Empty when it would not.
std::string destinationTouchesRoot(Platform& os, const std::string& workFolder,
                                   const std::string& destination, const std::string& rootPath) {
  const PathStyle style = os.pathStyle();
  auto judge = [&](const std::string& dest, const std::string& root) -> std::string {
    if (holds(style, dest, root)) {
      return "it is or holds the root folder " + rootPath + ", which emptying it would remove";
    }
    if (paths::isStrictlyInside(style, root, dest)) {
      return "it lies inside the root folder " + rootPath +
             ", where emptying it would remove what the projects hold";
    }
    return {};
  };
  const std::string dest = anchored(os, workFolder, destination);
  const std::string root = anchored(os, workFolder, rootPath);
  std::string why = judge(dest, root);
  if (why.empty()) {
    std::optional<std::string> realDestination = resolved(os, dest);
    Result<std::string> realRoot = os.realPath(root);
    if (realDestination && realRoot.ok()) why = judge(*realDestination, *realRoot);
  }
  return why;
}

}  // namespace

std::vector<std::string> getUSBs(const std::vector<Partition>& partitions, PathStyle style) {
  std::vector<std::string> out;
  for (const Partition& p : partitions) {
    bool rw = false;
    for (const std::string& o : p.options) rw = rw || o == "rw";
    if (!rw) continue;
    if (style == PathStyle::kWindows || startsWith(p.mountPoint, "/run/media") ||
        startsWith(p.mountPoint, "/media")) {
      out.push_back(p.mountPoint);
    }
  }
  return out;
}

Result<std::vector<std::string>> getUSBs(Platform& os) {
  Result<std::vector<Partition>> partitions = os.listPartitions();
  if (!partitions.ok()) return partitions.status();
  return getUSBs(*partitions, os.pathStyle());
}

std::string formatDriveTable(const std::vector<std::string>& mountPoints) {
  AlignedTable table(1, 1);
  table.add("No\t MountPoint\t \n");
  for (size_t i = 0; i < mountPoints.size(); ++i) {
    table.add(std::to_string(i + 1) + "\t " + mountPoints[i] + "\t \n");
  }
  return table.flush();
}

Result<std::vector<std::string>> selectProjects(Platform& os, const std::string& rootPath) {
  Result<std::vector<std::string>> names = os.listFolder(rootPath);
  if (!names.ok()) return Status::Failure(names.status().message());
  std::vector<std::string> projects;
  for (const std::string& name : *names) {
    if (endsWith(name, "_tmbr")) continue;
    const std::string path = os.join(rootPath, name);
    Result<FileInfo> info = os.lstat(path);
    if (!info.ok() || info->kind != FileKind::kFolder) continue;
    if (!DoesPathExists(os, getStorePath(os, path))) continue;
    projects.push_back(path);
  }
  return projects;
}

Result<ExportOutcome> pushToUSB(Platform& os, Console& console, const std::string& rootPath,
                                const std::string& workFolder, const std::string& usbPath,
                                const ZipOptions& options) {
  const std::string destination = os.join(usbPath, "tamberlock");
  const std::string touches = destinationTouchesRoot(os, workFolder, destination, rootPath);
  if (!touches.empty()) {
    return Status::Failure("cannot export into " + destination + ": " + touches +
                           "; nothing was removed");
  }

  // Only this run's archives remain; failures show when the archives are written.
  if (DoesPathExists(os, destination)) {
    Result<std::vector<std::string>> old = os.listFolder(destination);
    if (old.ok()) {
      for (const std::string& name : *old) (void)os.removeAll(os.join(destination, name));
    }
  } else {
    (void)os.makeFolders(destination, kFolderMode);
  }

  ExportOutcome outcome;
  Result<std::vector<std::string>> projects = selectProjects(os, rootPath);
  if (!projects.ok()) {
    outcome.rootUnreadable = projects.status().message();
    return outcome;
  }

  ZipOptions zipOptions = options;
  if (!zipOptions.fixedTime) {
    // As copies made now would bear it.
    zipOptions.fixedTime = os.nowUnix();
  }
  for (const std::string& project : *projects) {
    console.progress().stage("Exporting " + os.base(project));
    const std::string store = getStorePath(os, project);
    const std::string archive = os.join(destination, os.base(project) + ".zip");
    // Links are followed at the top so that a store folder kept elsewhere
    // behind a link is exported too.
    const std::vector<ZipSource> sources = {{os.base(project), project, true},
                                            {os.base(store), store, true}};
    Status s = writeZipSources(os, console, sources, archive, zipOptions);
    if (s.ok()) {
      outcome.archives.push_back(archive);
    } else {
      outcome.failures.push_back(
          Status::Failure("the archive " + archive + " was not written: " + s.message()));
    }
  }
  return outcome;
}

}  // namespace tmbr
