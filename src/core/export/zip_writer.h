// Folder trees to one zip archive, streamed: file data goes from the source
// files through Deflate straight into the archive on disk, so memory stays
// bounded whatever the size of the tree. The archive is written to a
// temporary file beside its final name and renamed into place at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "core/export/zip_format.h"

namespace tmbr {

class Console;
class Platform;

// A tree that goes into the archive under the top-level name `name`.
struct ZipSource {
  std::string name;        // archive name of the top entry, without a trailing "/"
  std::string path;        // host path
  bool followLink = true;  // a link at `path` itself is followed
};

struct ZipOptions {
  // When set, every entry bears this time instead of its file's time.
  std::optional<int64_t> fixedTime;
  int level = 6;
  // Compressing threads; 0 picks one per processor.
  unsigned threads = 0;
  // Files are compressed in pieces of this size.
  size_t pieceSize = 256 * 1024;
  // Central directory bytes kept in memory before they go to a spill file.
  size_t centralBuffer = 1 << 20;
  // Sizes and offsets at or above this use the Zip64 fields (tests lower it).
  uint64_t zip64Threshold = zipfmt::kMax32;
};

// Writes one entry per folder, regular file and symbolic link of the sources,
// in walk order: a folder, then its entries in byte order of their names,
// each subfolder completely before the next entry. Folders carry no data;
// files are Deflate-compressed; a link is stored as a link entry holding its
// target. Anything else, and a file or folder that cannot be read, is named
// in a "zip: ..." line on `console` and the archive goes on. The returned
// failure means that no archive was made at `outZipPath`.
Status writeZipSources(Platform& os, Console& console, const std::vector<ZipSource>& sources,
                       const std::string& outZipPath, const ZipOptions& options = {});

}  // namespace tmbr
