/*
 * Compresses pieces of data with zlib as raw Deflate, on worker threads or, with none, on the
 * submitting thread. A submitted piece is queued, and a worker compresses it with its own stream
 * and marks it done, which submitters poll or wait for. One mutex guards the queue, the stop flag
 * and the done marks; compression runs outside it, so results may be read only once the piece is
 * done.
 */
#include "core/export/parallel_deflate.h"

#include <zlib.h>

namespace tmbr {

struct Deflater::Impl {
  z_stream zs{};
  bool ready = false;
};

Deflater::Deflater(int level) : impl_(std::make_unique<Impl>()) {
  // Raw Deflate (negative window bits): the zip records carry CRC and sizes.
  impl_->ready = deflateInit2(&impl_->zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

Deflater::~Deflater() {
  if (impl_->ready) deflateEnd(&impl_->zs);
}

void Deflater::compress(DeflatePiece& piece) {
  z_stream& zs = impl_->zs;
  piece.size = piece.data.size();
  piece.crc = static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(piece.data.data()), piece.data.size()));
  if (!impl_->ready) {
    piece.status = Status::Failure("deflate: cannot start the compressor");
    return;
  }
  if (deflateReset(&zs) != Z_OK) {
    piece.status = Status::Failure("deflate: cannot reset the compressor");
    return;
  }
  // The reset forgot earlier input; the dictionary gives matches something to refer back to, and
  // must be set before the first deflate call.
  if (!piece.dictionary.empty()) {
    deflateSetDictionary(&zs, reinterpret_cast<const Bytef*>(piece.dictionary.data()),
                         static_cast<uInt>(piece.dictionary.size()));
  }
  // A sync flush ends on a byte boundary without closing the stream, so a following piece's output
  // can be appended.
  const int flush = piece.last ? Z_FINISH : Z_SYNC_FLUSH;
  // Room for the whole piece at once, plus the sync marker; grown if ever short.
  piece.compressed.resize(deflateBound(&zs, static_cast<uLong>(piece.data.size())) + 16);
  zs.next_in = reinterpret_cast<Bytef*>(piece.data.data());
  zs.avail_in = static_cast<uInt>(piece.data.size());
  size_t produced = 0;
  for (;;) {
    // A full buffer of 1000 bytes grows to 2064.
    if (produced == piece.compressed.size()) piece.compressed.resize(produced * 2 + 64);
    zs.next_out = reinterpret_cast<Bytef*>(piece.compressed.data() + produced);
    zs.avail_out = static_cast<uInt>(piece.compressed.size() - produced);
    const int rc = deflate(&zs, flush);
    produced = piece.compressed.size() - zs.avail_out;
    if (rc == Z_STREAM_ERROR) {
      piece.status = Status::Failure("deflate: stream error");
      break;
    }
    // When a sync flush fills the buffer, output may still be pending, so room must be left over
    // too.
    if (piece.last ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) break;
  }
  piece.compressed.resize(produced);
  std::string().swap(piece.data);
  std::string().swap(piece.dictionary);
}

DeflatePool::DeflatePool(unsigned threads, int level) : level_(level) {
  if (threads == 0) {
    inline_ = std::make_unique<Deflater>(level);
    return;
  }
  workers_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
}

// Workers empty the queue before they leave, so joining lasts until every queued piece is
// compressed.
DeflatePool::~DeflatePool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  todoReady_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void DeflatePool::submit(const std::shared_ptr<DeflatePiece>& piece) {
  if (inline_) {
    inline_->compress(*piece);
    piece->done = true;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    todo_.push_back(piece);
  }
  todoReady_.notify_one();
}

bool DeflatePool::isDone(const DeflatePiece& piece) {
  if (inline_) return piece.done;
  std::lock_guard<std::mutex> lock(mutex_);
  return piece.done;
}

void DeflatePool::wait(const DeflatePiece& piece) {
  if (inline_) return;
  std::unique_lock<std::mutex> lock(mutex_);
  pieceDone_.wait(lock, [&piece] { return piece.done; });
}

void DeflatePool::work() {
  Deflater deflater(level_);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    todoReady_.wait(lock, [this] { return stopping_ || !todo_.empty(); });
    if (todo_.empty()) return;  // stopping, and nothing left to do
    std::shared_ptr<DeflatePiece> piece = std::move(todo_.front());
    todo_.pop_front();
    lock.unlock();
    deflater.compress(*piece);
    lock.lock();
    // Set for failed pieces too, so a waiter must look at the status. All waiters are woken, as
    // they may wait for different pieces.
    piece->done = true;
    pieceDone_.notify_all();
  }
}

}  // namespace tmbr
