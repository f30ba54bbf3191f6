// Bytes read while they are written: a piece only once it is whole or the
// writing has ended, a waiter woken once when its piece is there and each
// waiter apart from the others, a failed writing that lets its bytes go, and
// a reader that takes every byte in order while another thread writes them.
#include "ui/export/growing_bytes.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class Watcher final : public QObject {
 public:
  int woken = 0;

 protected:
  void customEvent(QEvent*) override { ++woken; }
};

void Append(GrowingBytes& bytes, const std::string& text) {
  ASSERT_TRUE(bytes.Append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct Got {
  std::optional<WriteOutcome> ended;
  std::string text;
};

Got Read(const GrowingBytes& bytes, std::size_t offset, std::size_t size) {
  std::string text;
  const GrowingBytes::Piece piece =
      bytes.Read(offset, size, [&](const char* data, std::size_t n) { text.assign(data, n); });
  EXPECT_EQ(piece.size, text.size());
  return {piece.ended, text};
}

void DeliverWakeUps() { QCoreApplication::sendPostedEvents(); }

TEST(GrowingBytes, APieceIsGivenOnlyWhenWholeOrOnceTheWritingHasEnded) {
  GrowingBytes bytes;
  bytes.Reserve(4);
  Append(bytes, "abcdef");
  EXPECT_EQ(Read(bytes, 0, 4).text, "abcd");
  EXPECT_EQ(Read(bytes, 4, 4).text, "");  // two of four
  EXPECT_EQ(Read(bytes, 4, 4).ended, std::nullopt);
  EXPECT_TRUE(bytes.Ended().isNull());
  bytes.End(WriteOutcome::kWritten);
  const Got tail = Read(bytes, 4, 4);
  EXPECT_EQ(tail.text, "ef");
  EXPECT_EQ(tail.ended, WriteOutcome::kWritten);
  EXPECT_EQ(Read(bytes, 6, 4).text, "");
  EXPECT_EQ(bytes.Ended(), QByteArray("abcdef"));
  EXPECT_EQ(bytes.Held().size, 6u);
}

TEST(GrowingBytes, AWritingEndedOtherwiseThanWrittenGivesNothing) {
  for (const WriteOutcome outcome :
       {WriteOutcome::kCancelled, WriteOutcome::kSinkFailed, WriteOutcome::kNoMemory,
        WriteOutcome::kEmpty, WriteOutcome::kTooLarge}) {
    SCOPED_TRACE(int(outcome));
    GrowingBytes bytes;
    Append(bytes, "abcdef");
    bytes.End(outcome);
    const Got got = Read(bytes, 0, 4);
    EXPECT_EQ(got.ended, outcome);
    EXPECT_EQ(got.text, "");
    EXPECT_TRUE(bytes.Ended().isEmpty());
    EXPECT_EQ(bytes.Held().size, 0u);
  }
}

TEST(GrowingBytes, AWaiterIsWokenOnceWhenItsPieceIsThere) {
  const auto bytes = std::make_shared<GrowingBytes>();
  Watcher watcher;
  GrowingBytes::Waiter waiter(bytes, &watcher);
  waiter.WakeWhenReady(0, 4);
  Append(*bytes, "ab");
  DeliverWakeUps();
  EXPECT_EQ(watcher.woken, 0);
  Append(*bytes, "cd");
  DeliverWakeUps();
  EXPECT_EQ(watcher.woken, 1);
  Append(*bytes, "efgh");  // forgotten once woken
  DeliverWakeUps();
  EXPECT_EQ(watcher.woken, 1);

  waiter.WakeWhenReady(4, 4);  // there already: at once
  DeliverWakeUps();
  EXPECT_EQ(watcher.woken, 2);

  waiter.WakeWhenReady(8, 4);
  waiter.StopWaking();
  Append(*bytes, "ijkl");
  DeliverWakeUps();
  EXPECT_EQ(watcher.woken, 2);

  waiter.WakeWhenReady(100, 4);
  waiter.WakeWhenReady(12, 4);  // the newer wait replaces the older
  EXPECT_EQ(bytes->Waiting(), 1u);
  Append(*bytes, "mnop");
  DeliverWakeUps();
  EXPECT_EQ(watcher.woken, 3);

  waiter.WakeWhenReady(16, 4);  // never whole: the end wakes it
  bytes->End(WriteOutcome::kWritten);
  DeliverWakeUps();
  EXPECT_EQ(watcher.woken, 4);
  EXPECT_EQ(bytes->Waiting(), 0u);
}

// Readers of one growing PNG share the watcher that serves them, and each
// of them ends on its own: the others must still be woken.
TEST(GrowingBytes, EachWaiterIsWokenAndForgottenAlone) {
  const auto bytes = std::make_shared<GrowingBytes>();
  Watcher watcher;
  std::vector<GrowingBytes::Waiter> waiters;
  for (int i = 0; i < 3; ++i) waiters.emplace_back(bytes, &watcher);
  waiters[0].WakeWhenReady(0, 4);
  waiters[1].WakeWhenReady(0, 8);
  waiters[2].WakeWhenReady(0, 4);
  waiters[2].StopWaking();
  EXPECT_EQ(bytes->Waiting(), 2u);
  Append(*bytes, "abcd");
  DeliverWakeUps();
  EXPECT_EQ(watcher.woken, 1);  // the first; the second waits on, the third stopped
  {
    GrowingBytes::Waiter going = std::move(waiters[0]);
    going.WakeWhenReady(4, 100);
    EXPECT_EQ(bytes->Waiting(), 2u);
  }  // a waiter that goes takes only its own wait
  EXPECT_EQ(bytes->Waiting(), 1u);
  Append(*bytes, "efgh");
  DeliverWakeUps();
  EXPECT_EQ(watcher.woken, 2);         // the second
  waiters[1] = std::move(waiters[2]);  // the second's wait, had it one, goes
  waiters[1].WakeWhenReady(8, 4);
  bytes->End(WriteOutcome::kSinkFailed);
  DeliverWakeUps();
  EXPECT_EQ(watcher.woken, 3);
  EXPECT_EQ(bytes->Waiting(), 0u);
}

// Under ThreadSanitizer too: the reader takes the bytes under their lock.
TEST(GrowingBytesThreads, AReaderTakesEveryByteInOrderWhileAnotherThreadWrites) {
  const auto bytes = std::make_shared<GrowingBytes>();
  std::string written;
  for (int i = 0; i < 3000; ++i) written += std::to_string(i * 7919) + (i % 5 ? "," : "\n");
  std::jthread writer([&] {
    for (std::size_t at = 0, n = 1; at < written.size(); at += n, n = n % 97 + 1) {
      const std::string part = written.substr(at, n);
      bytes->Append(reinterpret_cast<const std::uint8_t*>(part.data()), part.size());
    }
    bytes->End(WriteOutcome::kWritten);
  });
  Watcher watcher;
  GrowingBytes::Waiter waiter(bytes, &watcher);
  std::string read;
  for (;;) {
    const Got got = Read(*bytes, read.size(), 512);
    read += got.text;
    if (got.text.empty() && got.ended == WriteOutcome::kWritten) break;
    if (!got.text.empty()) continue;
    const int woken = watcher.woken;
    waiter.WakeWhenReady(read.size(), 512);
    while (watcher.woken == woken) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  EXPECT_EQ(read, written);
}

}  // namespace
