// Runs WriteZip on a folder so that tests can examine the archive with
// standard tools:
//   write_zip_tool IN_FOLDER OUT_ZIP [--threads N] [--piece-size N]
//                  [--zip64-threshold N] [--fixed-time SECONDS] [--level N]
//                  [--central-buffer BYTES]
// Exit status 0 when the archive was written, 1 (and the reason) when not.
#include <cstdlib>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/export/zip_writer.h"
#include "platform/platform.h"
#include "support/write_zip.h"

int main(int argc, char** argv) {
  tmbr::Platform& os = tmbr::Platform::host();
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() < 2 || args.size() % 2 != 0) {
    os.writeStderr("usage: write_zip_tool IN_FOLDER OUT_ZIP [--option value]...\n");
    return 2;
  }
  tmbr::ZipOptions options;
  for (size_t i = 2; i + 1 < args.size(); i += 2) {
    const std::string& name = args[i];
    const unsigned long long v = std::strtoull(args[i + 1].c_str(), nullptr, 10);
    if (name == "--threads") {
      options.threads = static_cast<unsigned>(v);
    } else if (name == "--piece-size") {
      options.pieceSize = static_cast<size_t>(v);
    } else if (name == "--zip64-threshold") {
      options.zip64Threshold = v;
    } else if (name == "--fixed-time") {
      options.fixedTime = static_cast<int64_t>(v);
    } else if (name == "--central-buffer") {
      options.centralBuffer = static_cast<size_t>(v);
    } else if (name == "--level") {
      options.level = static_cast<int>(v);
    } else {
      os.writeStderr("unknown option " + name + "\n");
      return 2;
    }
  }
  tmbr::Console console([&os](std::string_view t) { os.writeStdout(t); }, false);
  tmbr::Status s = tmbr::WriteZip(os, console, args[0], args[1], options);
  if (!s.ok()) {
    os.writeStdout(s.message() + "\n");
    return 1;
  }
  return 0;
}
