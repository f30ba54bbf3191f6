// Pastes by pieces of one growing PNG to several readers at once, the
// readers played here over a wire that keeps each window's properties as
// the X server would (a deletion is heard only from a window listened to).
// One reader quits at each stage of its paste, by each way of quitting, and
// every other reader gets every byte; then the same with the encode on a
// thread of its own and the quitting at random moments.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThread>
#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ui/export/growing_bytes.h"
#include "ui/export/x11_paste_server.h"

namespace {

using Window = PngTransfers::Window;
using Atom = PngTransfers::Atom;
constexpr Atom kProperty = 7;
constexpr std::size_t kPiece = PngTransfers::kPiece;
// Long enough that a reader played here never seems gone on a loaded machine.
constexpr int kPatienceMs = 300;

class FakeWire final : public PngTransfers::Wire {
 public:
  struct Property {
    bool incr;
    std::string data;
  };
  std::map<std::pair<Window, Atom>, Property> properties;
  std::set<Window> listened;

  void PutIncr(Window window, Atom property, std::uint32_t) override {
    properties[{window, property}] = {true, {}};
  }
  void PutPiece(Window window, Atom property, const char* data, std::size_t size) override {
    properties[{window, property}] = {false, data ? std::string(data, size) : std::string()};
  }
  void Listen(Window window, bool on) override {
    if (on)
      listened.insert(window);
    else
      listened.erase(window);
  }
  void Flush() override {}
};

// A reader as xclip is one: it takes each property as it comes, deleting it.
struct Reader {
  explicit Reader(Window window, Atom property = kProperty) : window(window), property(property) {}

  Window window;
  Atom property;
  int takes = INT_MAX;  // properties it takes before it pauses (the INCR one too)
  bool began = false;
  bool done = false;
  std::string got;
};

std::string Pattern(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text(size, '\0');
  for (char& c : text) c = char(random());
  return text;
}

enum class Stage { kBeforeItsFirstPiece, kMidway, kWaitingForTheEncode };
enum class Quit { kGoes, kFallsSilent, kAsksAgain };

class Pastes {
 public:
  FakeWire wire;
  PngTransfers transfers{wire, kPatienceMs};
  std::vector<Reader> readers;
  const std::shared_ptr<GrowingBytes> bytes = std::make_shared<GrowingBytes>();

  void Start(Reader& reader) {
    reader = Reader(reader.window, reader.property);
    ASSERT_TRUE(transfers.Start(reader.window, reader.property, bytes));
  }

  void Leave(Reader& reader, Quit quit) {
    switch (quit) {
      case Quit::kGoes:  // the X server forgets the window, its properties and events
        wire.listened.erase(reader.window);
        wire.properties.erase({reader.window, reader.property});
        reader.takes = 0;
        transfers.Gone(reader.window);
        break;
      case Quit::kFallsSilent:
        reader.takes = 0;
        break;
      case Quit::kAsksAgain:
        Start(reader);
        break;
    }
  }

  // The reader takes its property if it holds one; false when it did not.
  bool Take(Reader& reader) {
    if (reader.done || reader.takes == 0) return false;
    const auto it = wire.properties.find({reader.window, reader.property});
    if (it == wire.properties.end()) return false;
    const FakeWire::Property property = std::move(it->second);
    wire.properties.erase(it);
    --reader.takes;
    if (wire.listened.contains(reader.window))
      transfers.Changed(reader.window, reader.property, true);
    if (!reader.began) {
      EXPECT_TRUE(property.incr) << "reader " << reader.window;
      reader.began = true;
    } else if (property.data.empty()) {
      reader.done = true;
    } else {
      EXPECT_LE(property.data.size(), kPiece);
      reader.got += property.data;
    }
    return true;
  }

  // Readers take what there is until none can go on.
  void Pump() {
    for (bool moved = true; moved;) {
      QCoreApplication::sendPostedEvents();
      moved = false;
      for (Reader& reader : readers) moved |= Take(reader);
    }
  }

  // Pumps while the timers run, until `over`, for 5 s at most.
  bool WaitFor(const std::function<bool()>& over) {
    QElapsedTimer clock;
    clock.start();
    while (!over() && clock.elapsed() < 5000) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
      Pump();
      QThread::msleep(1);
    }
    return over();
  }

  void Append(const std::string& png, std::size_t up_to) {
    const std::size_t held = bytes->Held().size;
    ASSERT_TRUE(bytes->Append(reinterpret_cast<const std::uint8_t*>(png.data()) + held,
                              std::min(up_to, png.size()) - held));
  }
};

constexpr const char* kStageNames[] = {"before its first piece", "midway",
                                       "while it waits for the encode"};
constexpr const char* kQuitNames[] = {"its window goes", "it falls silent", "it asks again"};

// The encode runs on in steps; one reader quits once the others wait for
// more bytes (where a wait shared by all was lost when one ended), and a
// silent one is given a piece more to time out on while they wait.
TEST(PngTransfers, OneReaderQuittingAtAnyStageLeavesTheOthersTheirWholePaste) {
  const std::string png = Pattern(4 * kPiece + 1234, 1);
  for (const int count : {2, 3}) {
    for (const Stage stage :
         {Stage::kBeforeItsFirstPiece, Stage::kMidway, Stage::kWaitingForTheEncode}) {
      for (const Quit quit : {Quit::kGoes, Quit::kFallsSilent, Quit::kAsksAgain}) {
        SCOPED_TRACE(testing::Message()
                     << count << " readers, one quits " << kStageNames[int(stage)] << ": "
                     << kQuitNames[int(quit)]);
        Pastes pastes;
        const std::size_t quitter = count == 3 ? 1 : 0;
        for (int i = 0; i < count; ++i) pastes.readers.push_back(Reader(Window(100 + i)));
        pastes.Append(png, kPiece / 3);
        for (Reader& reader : pastes.readers) pastes.Start(reader);
        Reader& quitting = pastes.readers[quitter];
        quitting.takes = stage == Stage::kBeforeItsFirstPiece ? 0
                         : stage == Stage::kMidway            ? 2
                                                              : INT_MAX;
        pastes.Pump();
        pastes.Append(png, 2 * kPiece + kPiece / 2);
        pastes.Pump();
        for (const Reader& reader : pastes.readers) {
          if (&reader != &quitting) {
            ASSERT_EQ(reader.got.size(), 2 * kPiece);
          }
        }
        ASSERT_EQ(pastes.bytes->Waiting(),
                  std::size_t(count - (stage != Stage::kWaitingForTheEncode)));

        pastes.Leave(quitting, quit);
        pastes.Pump();
        pastes.Append(png, 3 * kPiece + kPiece / 2);
        pastes.Pump();
        if (quit == Quit::kFallsSilent) {  // its piece not taken: it times out as the others wait
          EXPECT_TRUE(pastes.WaitFor([&] { return pastes.transfers.Count() == count - 1u; }));
        }
        pastes.Append(png, png.size());
        pastes.bytes->End(WriteOutcome::kWritten);
        EXPECT_TRUE(pastes.WaitFor([&] {
          return pastes.transfers.Count() == 0 &&
                 std::all_of(pastes.readers.begin(), pastes.readers.end(), [&](const Reader& r) {
                   return r.done || (&r == &quitting && quit != Quit::kAsksAgain);
                 });
        }));
        for (const Reader& reader : pastes.readers) {
          if (&reader == &quitting && quit != Quit::kAsksAgain) {
            EXPECT_FALSE(reader.done);
            continue;
          }
          EXPECT_TRUE(reader.done) << "reader " << reader.window;
          EXPECT_TRUE(reader.got == png) << "reader " << reader.window << " got "
                                         << reader.got.size() << " of " << png.size() << " bytes";
        }
        EXPECT_EQ(pastes.bytes->Waiting(), 0u);
        EXPECT_TRUE(pastes.wire.listened.empty());
      }
    }
  }
}

// One window pasting into two properties: the one left still hears of its
// deletions when the other times out.
TEST(PngTransfers, AWindowsOtherPasteGoesOnWhenOneOfItsPastesEnds) {
  const std::string png = Pattern(3 * kPiece + 5, 2);
  Pastes pastes;
  pastes.readers = {Reader(200, 1), Reader(200, 2)};
  pastes.Append(png, kPiece + 1);
  for (Reader& reader : pastes.readers) pastes.Start(reader);
  pastes.readers[0].takes = 1;
  ASSERT_TRUE(pastes.WaitFor([&] { return pastes.transfers.Count() == 1; }));
  pastes.Append(png, png.size());
  pastes.bytes->End(WriteOutcome::kWritten);
  EXPECT_TRUE(pastes.WaitFor([&] { return pastes.readers[1].done; }));
  EXPECT_TRUE(pastes.readers[1].got == png);
  EXPECT_TRUE(pastes.wire.listened.empty());
}

TEST(PngTransfers, ACompletePieceGoesWholeEvenToAReaderAskingAgainAndAFailedEncodeIsRefused) {
  const std::string png = Pattern(kPiece, 3);
  Pastes pastes;
  pastes.Append(png, png.size());
  pastes.bytes->End(WriteOutcome::kWritten);
  ASSERT_TRUE(pastes.transfers.Start(300, kProperty, pastes.bytes));
  const FakeWire::Property whole = pastes.wire.properties.at({300, kProperty});
  EXPECT_FALSE(whole.incr);
  EXPECT_TRUE(whole.data == png);
  EXPECT_EQ(pastes.transfers.Count(), 0u);
  EXPECT_TRUE(pastes.wire.listened.empty());

  // Asked again once the bytes are whole: the whole PNG is the answer, and
  // the paste by pieces before it is over (taking the answer brings no more).
  Pastes again;
  again.Append(png, kPiece / 2);
  ASSERT_TRUE(again.transfers.Start(310, kProperty, again.bytes));
  again.wire.properties.clear();
  ASSERT_TRUE(again.transfers.Changed(310, kProperty, true));
  again.Append(png, png.size());
  again.bytes->End(WriteOutcome::kWritten);
  ASSERT_TRUE(again.transfers.Start(310, kProperty, again.bytes));
  QCoreApplication::sendPostedEvents();
  EXPECT_TRUE(again.wire.properties.at({310, kProperty}).data == png);
  again.wire.properties.clear();
  EXPECT_FALSE(again.transfers.Changed(310, kProperty, true));
  EXPECT_TRUE(again.wire.properties.empty());
  EXPECT_EQ(again.transfers.Count(), 0u);
  EXPECT_TRUE(again.wire.listened.empty());

  // Begun when it fails: no end to give (the reader's own wait ends it), and
  // the readers are let go. Not begun: refused.
  Pastes failing;
  failing.readers = {Reader(301), Reader(302)};
  failing.Append(png, kPiece / 2);
  for (Reader& reader : failing.readers) failing.Start(reader);
  failing.Pump();
  failing.bytes->End(WriteOutcome::kSinkFailed);
  failing.Pump();
  EXPECT_EQ(failing.transfers.Count(), 0u);
  EXPECT_TRUE(failing.wire.listened.empty());
  EXPECT_FALSE(failing.readers[0].done || failing.readers[1].done);
  EXPECT_FALSE(failing.transfers.Start(303, kProperty, failing.bytes));
}

// Under ThreadSanitizer too: the encode appends on its own thread while the
// readers, one of which quits at a random moment, take their pieces.
TEST(PngTransfersThreads, ReadersOfAPngStillBeingWrittenGetItWholeThoughOneQuits) {
  const std::string png = Pattern(6 * kPiece + 777, 4);
  std::mt19937 random(5);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(testing::Message() << "round " << round);
    Pastes pastes;
    const int count = 2 + round % 2;
    for (int i = 0; i < count; ++i) pastes.readers.push_back(Reader(Window(400 + i)));
    const auto quit = Quit(random() % 3);
    const std::size_t quitter = random() % count;
    const std::size_t quit_after = random() % (png.size() + kPiece);  // bytes it got by then
    for (Reader& reader : pastes.readers) pastes.Start(reader);
    std::jthread writer([&, seed = unsigned(random())] {
      std::mt19937 sizes(seed);
      for (std::size_t at = 0; at < png.size();) {
        const std::size_t n = std::min<std::size_t>(png.size() - at, 1 + sizes() % 40000);
        pastes.bytes->Append(reinterpret_cast<const std::uint8_t*>(png.data()) + at, n);
        at += n;
        std::this_thread::sleep_for(std::chrono::microseconds(sizes() % 300));
      }
      pastes.bytes->End(WriteOutcome::kWritten);
    });
    bool quitted = false;
    Reader& quitting = pastes.readers[quitter];
    const auto over = [&] {
      if (!quitted && (quitting.got.size() >= quit_after || quitting.done)) {
        quitted = true;
        pastes.Leave(quitting, quit);
      }
      return quitted && pastes.transfers.Count() == 0;
    };
    EXPECT_TRUE(pastes.WaitFor(over));
    writer.join();
    for (const Reader& reader : pastes.readers) {
      if (&reader == &quitting && quit != Quit::kAsksAgain) continue;
      EXPECT_TRUE(reader.done && reader.got == png)
          << "reader " << reader.window << " got " << reader.got.size() << " bytes";
    }
    EXPECT_EQ(pastes.bytes->Waiting(), 0u);
  }
}

}  // namespace
