// What the export is made of: fields quoted as RFC 4180 wants, and the
// stream between the producer's thread and the server, which never holds
// much more than kExportBuffered however slow the client, ends with the
// producer's end, is cut when the producer fails, and stops a producer
// whose client went away.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "host/web/csv_text.h"
#include "host/web/export_stream.h"
#include "host_test_support.h"

namespace smd::web {
namespace {

TEST(CsvTextTest, FieldsAreQuotedOnlyWhenTheyHoldACommaQuoteOrLineBreak) {
  struct Case {
    const char* field;
    const char* written;
  };
  constexpr Case kCases[] = {
      {"plain", "plain"},           {"", ""},
      {"回风温度", "回风温度"},     {R"(Hall "B", row 2)", R"("Hall ""B"", row 2")"},
      {"a,b", R"("a,b")"},          {R"(")", R"("""")"},
      {"one\ntwo", "\"one\ntwo\""}, {"cr\rhere", "\"cr\rhere\""},
      {" spaced ", " spaced "},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(CsvField(c.field), c.written);
  }
  std::string row;
  AppendCsvRow({"a", "b,c", ""}, row);
  EXPECT_EQ(row, "a,\"b,c\",\r\n");
}

// Pulls as the server does: whatever is there, or waits for the ready call.
class Puller {
 public:
  explicit Puller(ExportStream& stream) : stream_(stream) {
    stream_.OnReady([this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++readies_;
      ready_.notify_all();
    });
  }
  // The next pull that is not kWait, waited for (bounded).
  StreamSource::Pull Next(std::string& out) {
    for (;;) {
      int seen = 0;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen = readies_;
      }
      const StreamSource::Pull pull = stream_.Next(out);
      if (pull != StreamSource::Pull::kWait) return pull;
      std::unique_lock<std::mutex> lock(mutex_);
      if (!ready_.wait_for(lock, host_test::kPatience, [&] { return readies_ != seen; })) {
        ADD_FAILURE() << "no ready call";
        return StreamSource::Pull::kDrop;
      }
    }
  }

 private:
  ExportStream& stream_;
  std::mutex mutex_;
  std::condition_variable ready_;
  int readies_ = 0;
};

TEST(ExportStreamTest, TheProducerWaitsForTheClientAndItsWholeTextArrives) {
  constexpr int kPieces = 200;  // 200 x 16 KiB: far past what may be held
  const std::string piece(16 * 1024, 'x');
  ExportStream stream([&](const ExportStream::Put& put) {
    for (int i = 0; i < kPieces; ++i) {
      std::string text = piece;
      if (!put(text)) return false;
    }
    return true;
  });
  Puller puller(stream);
  std::string out;
  std::size_t taken = 0;
  std::size_t most_held = 0;
  StreamSource::Pull pull;
  // Each pull takes all the stream holds: never more than the buffer and
  // the piece that went in while there was room.
  while ((pull = puller.Next(out)) == StreamSource::Pull::kData) {
    taken += out.size();
    most_held = std::max(most_held, out.size());
    out.clear();
  }
  EXPECT_EQ(pull, StreamSource::Pull::kEnd);
  EXPECT_EQ(taken, kPieces * piece.size());
  EXPECT_LT(most_held, kExportBuffered + piece.size());
}

TEST(ExportStreamTest, AProducerThatFailsCutsTheAnswerAndAGoneClientStopsIt) {
  {
    ExportStream failing([](const ExportStream::Put& put) {
      std::string text = "half a row";
      put(text);
      return false;
    });
    Puller puller(failing);
    std::string out;
    StreamSource::Pull pull;
    while ((pull = puller.Next(out)) == StreamSource::Pull::kData) {
    }
    EXPECT_EQ(out, "half a row");
    EXPECT_EQ(pull, StreamSource::Pull::kDrop);
  }
  std::atomic<bool> refused{false};
  {
    // Never read: the producer fills the buffer and waits; the stream's
    // end releases it, and its put says the client is gone.
    ExportStream unread([&](const ExportStream::Put& put) {
      for (;;) {
        std::string text(64 * 1024, 'y');
        if (!put(text)) {
          refused = true;
          return true;
        }
      }
    });
  }
  EXPECT_TRUE(refused.load());
}

}  // namespace
}  // namespace smd::web
