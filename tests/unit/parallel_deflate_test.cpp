/*
 * Checks that entries deflated in pieces by worker threads give the same bytes and checksums as
 * the same work done with no workers. compressAll cuts the entries, hands the pieces to a
 * DeflatePool and joins the results in order. The run with zero threads is the reference: its
 * streams are inflated with zlib and its checksums recomputed here, and the runs with one to three
 * threads are then compared with it.
 */
#include "core/export/parallel_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>
#include <vector>

namespace tmbr {
namespace {

// Words drawn from a small list: text that compresses, with matches that
// reach back across piece boundaries.
std::string wordy(size_t size, uint64_t seed) {
  static const char* const kWords[] = {"save ", "point ", "tree ",   "blob ", "log ",
                                       "\n",    "store ", "folder ", "zip ",  "diff "};
  std::string out;
  uint64_t x = seed;
  while (out.size() < size) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    // The high bits choose the word, because the low bits of such a generator repeat after short
    // periods.
    out += kWords[(x >> 33) % (sizeof(kWords) / sizeof(kWords[0]))];
  }
  // The last word may run past the end; the cut makes the length exact, which the "exactly one
  // piece" entry relies on.
  out.resize(size);
  return out;
}

std::string noise(size_t size) {
  std::string out(size, '\0');
  uint64_t x = 7;
  for (char& c : out) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    c = static_cast<char>(x >> 56);
  }
  return out;
}

// Inflates a raw deflate stream, which the negative window bits ask for: no zlib header or
// trailer. A failure comes back as a text in angle brackets, so the caller's comparison fails and
// shows the reason.
std::string inflateRaw(const std::string& compressed) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) return "<inflateInit2 failed>";
  std::string out;
  std::string buffer(1 << 16, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  int rc = Z_OK;
  // A stream without a final block ends the loop too: once the input is used up, inflate returns
  // Z_BUF_ERROR.
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - zs.avail_out);
  }
  inflateEnd(&zs);
  return rc == Z_STREAM_END ? out : "<inflate stopped with " + std::to_string(rc) + ">";
}

struct Compressed {
  std::string stream;  // the pieces joined
  std::vector<uint32_t> crcs;
};

// Every entry cut into pieces as the zip writer cuts them, all submitted to
// one pool before the first is waited for, then joined in order.
std::vector<Compressed> compressAll(unsigned threads, const std::vector<std::string>& entries,
                                    size_t pieceSize) {
  DeflatePool pool(threads, 6);
  std::vector<std::vector<std::shared_ptr<DeflatePiece>>> pieces(entries.size());
  for (size_t e = 0; e < entries.size(); ++e) {
    const std::string& data = entries[e];
    size_t at = 0;
    // The body runs once even for an empty entry, which still needs a piece marked last to end its
    // stream.
    do {
      auto piece = std::make_shared<DeflatePiece>();
      const size_t n = std::min(pieceSize, data.size() - at);
      piece->data = data.substr(at, n);
      // The dictionary is the input just before the piece, so matches can reach back over the cut;
      // at offset 0 it is empty.
      const size_t window = std::min(at, kDeflateWindow);
      piece->dictionary = data.substr(at - window, window);
      at += n;
      // For an entry of exactly pieceSize bytes the first piece is already the last, and no empty
      // one follows.
      piece->last = at == data.size();
      pool.submit(piece);
      pieces[e].push_back(std::move(piece));
    } while (at < data.size());
  }
  std::vector<Compressed> out(entries.size());
  for (size_t e = 0; e < entries.size(); ++e) {
    for (const auto& piece : pieces[e]) {
      // The results may be read only after the wait. Waiting in entry order fixes the order of
      // joining, whichever piece finishes first.
      pool.wait(*piece);
      EXPECT_TRUE(pool.isDone(*piece));
      EXPECT_TRUE(piece->status.ok()) << piece->status.message();
      out[e].stream += piece->compressed;
      out[e].crcs.push_back(piece->crc);
    }
  }
  return out;
}

TEST(ParallelDeflate, WorkerThreadsGiveTheBytesOfTheCallingThread) {
  constexpr size_t kPiece = 64 * 1024;
  const std::vector<std::string> entries = {
      "",
      "x",
      wordy(kPiece, 1),           // exactly one piece
      wordy(5 * kPiece + 17, 2),  // several, the last one short
      noise(2 * kPiece + 1),      // stored blocks rather than matches
      wordy(3 * kPiece / 2, 3),
  };
  const std::vector<Compressed> inCaller = compressAll(0, entries, kPiece);
  for (size_t e = 0; e < entries.size(); ++e) {
    EXPECT_EQ(inflateRaw(inCaller[e].stream), entries[e]) << "entry " << e;
    std::vector<uint32_t> crcs;
    // The same cut as in compressAll: 5 * 65536 + 17 bytes give six checksums, the last over 17
    // bytes, and the empty entry gives one.
    size_t at = 0;
    do {
      const std::string piece = entries[e].substr(at, kPiece);
      crcs.push_back(static_cast<uint32_t>(
          crc32_z(0, reinterpret_cast<const Bytef*>(piece.data()), piece.size())));
      at += kPiece;
    } while (at < entries[e].size());
    EXPECT_EQ(inCaller[e].crcs, crcs) << "entry " << e;
  }
  for (unsigned threads : {1u, 2u, 3u}) {
    const std::vector<Compressed> onWorkers = compressAll(threads, entries, kPiece);
    ASSERT_EQ(onWorkers.size(), entries.size());
    for (size_t e = 0; e < entries.size(); ++e) {
      EXPECT_EQ(onWorkers[e].stream, inCaller[e].stream) << threads << " threads, entry " << e;
      EXPECT_EQ(onWorkers[e].crcs, inCaller[e].crcs) << threads << " threads, entry " << e;
    }
  }
}

}  // namespace
}  // namespace tmbr
