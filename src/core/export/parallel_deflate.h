// Deflate of one entry's data in independent pieces, so that several pieces
// (of one large file or of many small ones) compress at once. Each piece is
// primed with the last 32 KiB of the piece before it and ends on a byte
// boundary (a sync flush), the last one with the final block, so the pieces
// joined in order form one raw Deflate stream. The output depends only on the
// data, the level and the piece size, never on the number of threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/status.h"

namespace tmbr {

constexpr size_t kDeflateWindow = 32768;

struct DeflatePiece {
  std::string data;        // the piece's bytes; released once compressed
  std::string dictionary;  // the tail of the previous piece of the same entry
  bool last = true;
  // Results.
  std::string compressed;
  uint32_t crc = 0;
  uint64_t size = 0;
  Status status;
  bool done = false;  // guarded by the pool's mutex when a pool runs it
};

// One raw Deflate stream, reset for every piece.
class Deflater {
 public:
  explicit Deflater(int level);
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  void compress(DeflatePiece& piece);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Compresses pieces on `threads` worker threads; with 0 threads the pieces
// are compressed at once in the caller's thread.
class DeflatePool {
 public:
  DeflatePool(unsigned threads, int level);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  void submit(const std::shared_ptr<DeflatePiece>& piece);
  bool isDone(const DeflatePiece& piece);
  void wait(const DeflatePiece& piece);

 private:
  void work();

  int level_;
  std::unique_ptr<Deflater> inline_;
  std::mutex mutex_;
  std::condition_variable todoReady_;
  std::condition_variable pieceDone_;
  std::deque<std::shared_ptr<DeflatePiece>> todo_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tmbr
