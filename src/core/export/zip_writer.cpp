/*
 * Walks the sources depth first and queues what the archive will hold: a header per entry, then
 * the data pieces and a descriptor for files and links. Pieces are compressed by the pool while
 * the walk goes on, and pump() writes the queue strictly from its front, so the archive order does
 * not depend on which piece is done first. Central directory records gather on the side and follow
 * the last entry. The first write failure stays in ArchiveSink, and the other parts check it to
 * stop early; an unreadable source only brings a notice.
 */
#include "core/export/zip_writer.h"

#include <algorithm>
#include <deque>
#include <memory>
#include <thread>

#include <zlib.h>

#include "core/console.h"
#include "core/export/parallel_deflate.h"
#include "core/locations.h"
#include "core/whole_file.h"
#include "platform/platform.h"

namespace tmbr {

namespace {

// The most Deflate can make of `size` bytes, with room to spare: stored
// blocks add 5 bytes per 64 KiB, and each piece ends with a sync flush.
uint64_t maxDeflatedSize(uint64_t size) {
  // The slack also covers tiny inputs: an empty file is reckoned at 65536 bytes. With the default
  // threshold, files from about 4.23 thousand million bytes get Zip64 fields, somewhat before they
  // must.
  constexpr uint64_t kSlack = 64 * 1024;
  return size + size / 64 + kSlack;
}

using zipfmt::Entry;

// The archive file with a write buffer; remembers the first failure.
class ArchiveSink {
 public:
  explicit ArchiveSink(WritableFile& file) : file_(file) { buffer_.reserve(kBufferSize); }

  void write(std::string_view data) {
    // Counted even after a failure, so this is the logical length of the archive and not what has
    // reached the file.
    position_ += data.size();
    if (!status_.ok()) return;
    // Keeps the bytes in order: data that bypasses the buffer is at least kBufferSize long, so
    // whatever is buffered goes out first. The flush may fail, hence the second check of the
    // status below.
    if (buffer_.size() + data.size() > kBufferSize) flush();
    if (data.size() >= kBufferSize) {
      if (status_.ok()) status_ = file_.append(data);
    } else {
      buffer_.append(data);
    }
  }
  void fail(Status s) {
    if (status_.ok()) status_ = std::move(s);
  }
  // Everything written, forced to the disk and the file closed.
  Status finish() {
    flush();
    if (status_.ok()) status_ = file_.sync();
    // Closed after a failure too; the result of closing counts only when nothing failed earlier.
    Status closed = file_.close();
    if (status_.ok()) status_ = closed;
    return status_;
  }
  uint64_t position() const { return position_; }
  bool ok() const { return status_.ok(); }

 private:
  static constexpr size_t kBufferSize = 1 << 20;
  void flush() {
    if (status_.ok() && !buffer_.empty()) status_ = file_.append(buffer_);
    buffer_.clear();
  }
  WritableFile& file_;
  std::string buffer_;
  uint64_t position_ = 0;
  Status status_;
};

// The central directory records of the entries written so far. Beyond a
// bound they go to a spill file beside the archive, so that memory does not
// grow with the number of entries; the spill is copied in at the end.
class CentralDirectory {
 public:
  CentralDirectory(Platform& os, ArchiveSink& sink, std::string spillPath,
                   const ZipOptions& options)
      : os_(os), sink_(sink), spillPath_(std::move(spillPath)), options_(options) {}
  ~CentralDirectory() {
    // True only once this object has created the spill file, so a file it could not create is left
    // alone. The writer is let go before the removal, since some platforms refuse to delete an
    // open file.
    if (spilled_) {
      spill_.reset();
      (void)os_.removeAll(spillPath_);
    }
  }

  void add(const Entry& e) {
    // The entry is turned into bytes here, so later changes to it would not reach the directory;
    // its sizes, checksum and offset must be final.
    records_ += zipfmt::centralRecord(e, options_.zip64Threshold);
    ++count_;
    if (records_.size() >= options_.centralBuffer) spill();
  }
  uint64_t count() const { return count_; }

  // Appends every record to the archive, the spilled ones first.
  void writeTo(ArchiveSink& sink) {
    if (spilled_ && sink.ok()) {
      // Closed before it is opened for reading, so that a late write error shows up here.
      // `spilled_` stays true and the destructor still removes the file.
      Status closed = spill_->close();
      spill_.reset();
      if (!closed.ok()) return sink.fail(closed);
      Result<std::unique_ptr<ReadableFile>> in = os_.openRead(spillPath_);
      if (!in.ok()) return sink.fail(in.status());
      std::string buffer(kReadChunkBytes, '\0');
      for (;;) {
        Result<size_t> n = (*in)->read(buffer.data(), buffer.size());
        if (!n.ok()) return sink.fail(n.status());
        if (*n == 0) break;
        sink.write(std::string_view(buffer.data(), *n));
      }
    }
    // What is still in memory is newer than the spilled part and so comes last, which keeps the
    // records in entry order.
    sink.write(records_);
    records_.clear();
  }

 private:
  void spill() {
    if (!sink_.ok()) return;
    if (!spilled_) {
      Result<std::unique_ptr<WritableFile>> f = os_.createNew(spillPath_, 0600);
      if (!f.ok()) return sink_.fail(f.status());
      spill_ = std::move(*f);
      spilled_ = true;
    }
    Status s = spill_->append(records_);
    if (!s.ok()) sink_.fail(s);
    records_.clear();
  }

  Platform& os_;
  ArchiveSink& sink_;
  std::string spillPath_;
  const ZipOptions& options_;
  std::string records_;
  uint64_t count_ = 0;
  bool spilled_ = false;
  std::unique_ptr<WritableFile> spill_;
};

// What goes into the archive next, in archive order.
struct Pending {
  // A folder has a header alone; a file or link has a header, one or more pieces and a descriptor.
  // They share one Entry, in which the pieces add up the totals that the descriptor writes.
  // `piece` is null except for kPiece.
  enum class Kind { kHeader, kPiece, kDescriptor };
  Kind kind;
  std::shared_ptr<Entry> entry;
  std::shared_ptr<DeflatePiece> piece;
};

unsigned threadCount(const ZipOptions& options) {
  if (options.threads != 0) return options.threads;
  // hardware_concurrency() may return 0 when the number is not known.
  return std::max(1u, std::thread::hardware_concurrency());
}

class ZipBuilder {
 public:
  // A single thread means no workers: pieces are then compressed in the caller's thread. Eight
  // threads let 24 pieces be out at once, one thread 3. `options` is kept by reference and must
  // outlive the builder.
  ZipBuilder(Platform& os, Console& console, WritableFile& file, const std::string& spillPath,
             const ZipOptions& options)
      : os_(os),
        console_(console),
        options_(options),
        sink_(file),
        pool_(threadCount(options) > 1 ? threadCount(options) : 0, options.level),
        maxPieces_(std::max(2u, threadCount(options) * 3)),
        central_(os, sink_, spillPath, options) {}

  void addSource(const ZipSource& source) { addPath(source.name, source.path, source.followLink); }

  Status finish() {
    // Has to come first: draining the queue writes the last entries and adds their central
    // records.
    pump(true);
    const uint64_t centralOffset = sink_.position();
    central_.writeTo(sink_);
    const uint64_t centralSize = sink_.position() - centralOffset;
    sink_.write(
        zipfmt::endRecords(central_.count(), centralOffset, centralSize, options_.zip64Threshold));
    return sink_.finish();
  }

 private:
  void notice(const Status& s) { console_.plainLine({"zip:", s.message()}); }

  Entry newEntry(const std::string& name, const FileInfo& info, uint32_t typeBits) {
    Entry e;
    e.name = name;
    e.modifiedUnix = options_.fixedTime ? *options_.fixedTime : info.modifiedUnix;
    // The permission bits come from the file, the type bits from the caller, as in 0100000 | 0644
    // = 0100644.
    e.unixMode = typeBits | (info.mode & 07777);
    return e;
  }

  void addPath(const std::string& name, const std::string& path, bool follow) {
    // After a write failure each remaining call returns here at once, which ends the walk quickly.
    if (!sink_.ok()) return;
    Result<FileInfo> info = follow ? os_.stat(path) : os_.lstat(path);
    if (!info.ok()) {
      notice(info.status());
      return;
    }
    switch (info->kind) {
      case FileKind::kFolder: {
        Entry e = newEntry(name + "/", *info, zipfmt::kUnixFolder);
        e.method = zipfmt::kMethodStored;
        // Queued before the folder is listed, so a folder that cannot be listed still appears,
        // empty.
        pushEntry(std::move(e));
        Result<std::vector<std::string>> names = os_.listFolder(path);
        if (!names.ok()) {
          notice(names.status());
          return;
        }
        // Links below the top are not followed, so a link back to a parent folder cannot make the
        // walk endless.
        for (const std::string& n : *names) addPath(name + "/" + n, os_.join(path, n), false);
        return;
      }
      case FileKind::kRegular:
        addFile(name, path, *info);
        return;
      case FileKind::kSymlink: {
        Result<std::string> target = os_.readLink(path);
        if (!target.ok()) {
          notice(target.status());
          return;
        }
        Entry e = newEntry(name, *info, zipfmt::kUnixLink);
        e.unixMode = zipfmt::kUnixLink | 0777;
        e.flags = zipfmt::kFlagDataDescriptor;
        const std::shared_ptr<Entry> entry = pushEntry(std::move(e));
        auto piece = std::make_shared<DeflatePiece>();
        // The target text is the data of the entry. It is a single piece, and `last` is already
        // true by default.
        piece->data = std::move(*target);
        push({Pending::Kind::kPiece, entry, piece});
        push({Pending::Kind::kDescriptor, entry, nullptr});
        return;
      }
      case FileKind::kOther:
        notice(Status::Failure(path + ": not a file, folder or link; left out"));
        return;
    }
  }

  void addFile(const std::string& name, const std::string& path, const FileInfo& info) {
    console_.progress().advance(1, info.size);
    // Opened before the header is queued, so a file that cannot be opened leaves no entry behind.
    Result<std::unique_ptr<ReadableFile>> file = os_.openRead(path);
    if (!file.ok()) {
      notice(file.status());
      return;
    }
    Entry e = newEntry(name, info, zipfmt::kUnixRegular);
    e.flags = zipfmt::kFlagDataDescriptor;
    // Decided before the data is known: the local header says it.
    e.zip64 = maxDeflatedSize(info.size) >= options_.zip64Threshold;
    const std::shared_ptr<Entry> entry = pushEntry(std::move(e));

    // No more than the size seen now is read, so a file that grows while it
    // is archived (the archive itself, say) cannot outgrow its header.
    uint64_t remaining = info.size;
    std::string tail;
    for (;;) {
      auto piece = std::make_shared<DeflatePiece>();
      // With 256 KiB pieces a file of 600 KiB gives 256, 256 and 88 KiB. An empty file still gives
      // one empty piece, which brings the final Deflate block.
      const size_t want = static_cast<size_t>(std::min<uint64_t>(options_.pieceSize, remaining));
      piece->data.resize(want);
      size_t got = 0;
      bool failed = false;
      while (got < want) {
        Result<size_t> n = (*file)->read(piece->data.data() + got, want - got);
        // The header is already queued and cannot be taken back, so the entry is closed with the
        // bytes read so far.
        if (!n.ok()) {
          notice(n.status());
          failed = true;
          break;
        }
        if (*n == 0) break;
        got += *n;
      }
      piece->data.resize(got);
      remaining -= got;
      // A file that shrank ends with a short piece. A failed sink also ends it, to save reading
      // the rest.
      piece->last = failed || got < want || remaining == 0 || !sink_.ok();
      piece->dictionary = std::move(tail);
      if (!piece->last) {
        const size_t keep = std::min(kDeflateWindow, got);
        // Taken before the push, because the pool releases the data once it is compressed. For a
        // full 256 KiB piece these are the bytes from 229376 on.
        tail.assign(piece->data, got - keep, keep);
      }
      // Copied out because the next line moves `piece` away.
      const bool last = piece->last;
      push({Pending::Kind::kPiece, entry, std::move(piece)});
      if (last) break;
    }
    push({Pending::Kind::kDescriptor, entry, nullptr});
  }

  std::shared_ptr<Entry> pushEntry(Entry e) {
    auto entry = std::make_shared<Entry>(std::move(e));
    push({Pending::Kind::kHeader, entry, nullptr});
    return entry;
  }

  void push(Pending p) {
    if (p.kind == Pending::Kind::kPiece) {
      // Submitted at once, so compression can start while earlier items still wait to be written.
      pool_.submit(p.piece);
      ++piecesInFlight_;
    }
    pending_.push_back(std::move(p));
    pump(false);
  }

  // Writes what is ready, in order; waits while too many pieces are out.
  void pump(bool all) {
    while (!pending_.empty()) {
      Pending& p = pending_.front();
      Entry& e = *p.entry;
      switch (p.kind) {
        case Pending::Kind::kHeader:
          // Known only now, when everything before this entry has been written.
          e.localHeaderOffset = sink_.position();
          sink_.write(zipfmt::localHeader(e));
          if ((e.flags & zipfmt::kFlagDataDescriptor) == 0) central_.add(e);  // a folder
          break;
        case Pending::Kind::kPiece: {
          // Up to maxPieces_ pieces may stay out; one more makes this wait for the oldest, which
          // bounds the memory held. With a limit of 24 the 25th piece blocks the walk until the
          // front one is done.
          if (!all && piecesInFlight_ <= maxPieces_ && !pool_.isDone(*p.piece)) return;
          pool_.wait(*p.piece);
          --piecesInFlight_;
          DeflatePiece& piece = *p.piece;
          if (!piece.status.ok()) sink_.fail(piece.status);
          sink_.write(piece.compressed);
          // Joins the checksums of pieces computed apart, using the uncompressed length of the
          // later one. It depends on the order, which the queue keeps, and starts from 0, the CRC
          // of no data.
          e.crc = static_cast<uint32_t>(
              crc32_combine(e.crc, piece.crc, static_cast<z_off_t>(piece.size)));
          e.size += piece.size;
          e.compressedSize += piece.compressed.size();
          break;
        }
        case Pending::Kind::kDescriptor:
          // The local header has gone out without a Zip64 field, so the sizes can no longer be
          // widened and the whole archive fails.
          if (!e.zip64 && (e.size >= zipfmt::kMax32 || e.compressedSize >= zipfmt::kMax32)) {
            sink_.fail(Status::Failure(e.name + ": grew too large for its entry"));
          }
          sink_.write(zipfmt::dataDescriptor(e));
          central_.add(e);
          break;
      }
      // `p` and `e` refer into the front item, so it is removed only after its last use.
      pending_.pop_front();
    }
  }

  Platform& os_;
  Console& console_;
  const ZipOptions& options_;
  // Declared before `central_`, which is built with a reference to it and must be destroyed first.
  ArchiveSink sink_;
  DeflatePool pool_;
  size_t maxPieces_;
  size_t piecesInFlight_ = 0;
  CentralDirectory central_;
  std::deque<Pending> pending_;
};

}  // namespace

Status writeZipSources(Platform& os, Console& console, const std::vector<ZipSource>& sources,
                       const std::string& outZipPath, const ZipOptions& options) {
  // Hidden and unlikely to meet a real name; renamed over the final name only
  // when the archive is complete on the disk.
  const std::string stem =
      os.join(os.dir(outZipPath), "." + os.base(outZipPath) + "." + UntestedRandomString(12));
  Result<std::unique_ptr<WholeFile>> file =
      WholeFile::create(os, stem + ".part", outZipPath, kFileMode);
  if (!file.ok()) return Status::Failure(file.status().message());
  Status written;
  {
    // The inner block ends the builder, and with it the spill file, before the archive is moved
    // into place.
    ZipBuilder builder(os, console, (*file)->out(), stem + ".cd.part", options);
    for (const ZipSource& source : sources) builder.addSource(source);
    written = builder.finish();
  }
  if (written.ok()) written = (*file)->moveIntoPlace();
  if (!written.ok()) return Status::Failure(written.message());  // the part file goes with `file`
  (void)os.syncFolder(os.dir(outZipPath));  // the rename is durable sooner or later anyway
  return Status::Ok();
}

}  // namespace tmbr
