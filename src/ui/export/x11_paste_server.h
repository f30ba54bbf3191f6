// On X11, another program's paste of the copied picture as image/png is
// served here rather than by Qt, which would first wait on the GUI thread
// for the whole encode and then hand the file over in 16 MiB properties
// that the reader takes slowly. Here the bytes go out as the encode makes
// them, in pieces of a size readers take fast (docs/performance.md), and
// the GUI thread waits for nothing. Every other type, and every other
// request, stays Qt's.
#pragma once

#include <QBasicTimer>
#include <QObject>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ui/export/growing_bytes.h"

// Starts serving, once; nothing on other platforms (Wayland, offscreen).
// Called when a picture goes on the clipboard: a native event filter on Qt's
// own X connection takes a SelectionRequest for CLIPBOARD as image/png while
// the clipboard holds our PictureMimeData, and nothing else (TARGETS,
// MULTIPLE and drags stay Qt's). Every request is checked and its error
// dropped: a reader gone meanwhile is no error. The filter goes at
// aboutToQuit, before Qt's connection does.
void ServePngPastesOnX11();

// Pastes by pieces (ICCCM's INCR) of PNG bytes that may still be growing,
// to any number of readers at once. Each transfer has its own wait for more
// bytes and its own patience, so that a reader that goes, falls silent or
// asks again ends its own transfer and no other. A transfer that has taken
// its last piece and waits for the encode waits on us and has no patience
// running; a window is listened to until its last transfer ends. Apart from
// the X connection, which the server plays on xcb (and tests on a table of
// properties).
class PngTransfers final : public QObject {
 public:
  using Window = std::uint32_t;
  using Atom = std::uint32_t;

  // What the transfers do to the readers' windows; a window gone meanwhile
  // is no error.
  class Wire {
   public:
    // The property that says "by pieces", with a lower bound of the size.
    virtual void PutIncr(Window window, Atom property, std::uint32_t lower_bound) = 0;
    // A piece; the empty one ends the paste.
    virtual void PutPiece(Window window, Atom property, const char* data, std::size_t size) = 0;
    // Whether we hear of the window's property changes and of its end.
    virtual void Listen(Window window, bool on) = 0;
    virtual void Flush() = 0;

   protected:
    ~Wire() = default;
  };

  // The bytes a piece holds: a reader takes a piece this size at memory
  // speed, where each of Qt's 16 MiB properties cost it a fresh allocation
  // and a cold copy (docs/performance.md, "Pasting").
  static constexpr std::size_t kPiece = std::size_t(256) << 10;
  // A reader that takes no piece for this long has gone (Qt waits as long).
  static constexpr int kPatienceMs = 5000;

  explicit PngTransfers(Wire& wire, int patience_ms = kPatienceMs);
  ~PngTransfers() override;

  // A paste of `bytes` into the window's property: whole when they are
  // complete and fit one piece, else by pieces. One going into the same
  // property already starts afresh; every other goes on. False when the
  // encode failed: the paste is refused.
  bool Start(Window window, Atom property, std::shared_ptr<const GrowingBytes> bytes);
  // The window's property changed (`deleted`: the reader took it): true
  // when it is one a transfer goes into.
  bool Changed(Window window, Atom property, bool deleted);
  // The window is gone, and its transfers with it.
  void Gone(Window window);
  // How many transfers by pieces are going.
  std::size_t Count() const;

 protected:
  // Bytes grew, or the encode ended: the readers waiting for them go on.
  void customEvent(QEvent* event) override;
  // Readers that stopped taking pieces are let go.
  void timerEvent(QTimerEvent* event) override;

 private:
  struct Transfer;
  bool Advance(Transfer& transfer);
  GrowingBytes::Piece Copy(const Transfer& transfer);
  template <class Over>
  void Drop(Over over, bool listened);

  Wire& wire_;
  const int patience_ms_;
  std::vector<Transfer> transfers_;
  // Each piece is copied out before it goes, so the encode never waits on
  // a reader.
  const std::unique_ptr<char[]> piece_;
  QBasicTimer timer_;
};
