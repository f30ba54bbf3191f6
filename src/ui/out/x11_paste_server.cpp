#include "ui/out/x11_paste_server.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QBasicTimer>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QTimerEvent>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "ui/out/growing_bytes.h"
#include "ui/out/picture_mime.h"

namespace {

// The bytes a property holds: a reader takes a piece this size at memory
// speed, where each of Qt's 16 MiB properties cost it a fresh allocation
// and a cold copy (docs/performance.md, "Pasting").
constexpr std::size_t kPiece = std::size_t(256) << 10;
// A reader that takes no piece for this long has gone (Qt waits as long).
constexpr int kPatienceMs = 5000;

xcb_atom_t Intern(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_NONE);
  std::free(reply);
  return atom;
}

// One reader's paste: the pieces it has had, and whether it has taken the
// last one (deleted the property; at first, the INCR one) so that the next
// may go.
struct Transfer {
  xcb_window_t requestor;
  xcb_atom_t property;
  std::shared_ptr<const GrowingBytes> bytes;
  std::size_t sent = 0;
  bool taken = false;
  QDeadlineTimer deadline = QDeadlineTimer(kPatienceMs);
};

class PasteServer final : public QObject, public QAbstractNativeEventFilter {
 public:
  explicit PasteServer(xcb_connection_t* connection)
      : connection_(connection),
        clipboard_(Intern(connection, "CLIPBOARD")),
        incr_(Intern(connection, "INCR")),
        png_(Intern(connection, "image/png")) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }

  ~PasteServer() override {
    for (Transfer& transfer : transfers_) transfer.bytes->StopWaking(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        return Request(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
      case XCB_PROPERTY_NOTIFY:
        return PropertyChanged(*reinterpret_cast<const xcb_property_notify_event_t*>(event));
      case XCB_DESTROY_NOTIFY:
        Forget(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
        return false;
      default:
        return false;
    }
  }

 protected:
  // Bytes grew, or the encode ended: the readers waiting for them go on.
  void customEvent(QEvent*) override {
    std::erase_if(transfers_, [this](Transfer& transfer) { return Advance(transfer); });
    xcb_flush(connection_);
  }

  // Readers that stopped taking pieces are let go.
  void timerEvent(QTimerEvent* event) override {
    if (event->timerId() != timer_.timerId()) return;
    std::erase_if(transfers_, [this](Transfer& transfer) {
      if (transfer.taken || !transfer.deadline.hasExpired()) return false;
      End(transfer);
      return true;
    });
    if (transfers_.empty()) timer_.stop();
  }

 private:
  // Takes a paste of our picture as image/png off Qt's hands.
  bool Request(const xcb_selection_request_event_t& request) {
    if (request.selection != clipboard_ || request.target != png_ || request.property == XCB_NONE)
      return false;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard->ownsClipboard()) return false;
    const auto* picture = dynamic_cast<const PictureMimeData*>(clipboard->mimeData());
    if (!picture) return false;
    Transfer transfer{request.requestor, request.property, picture->PngBytes()};
    const GrowingBytes::Piece held = transfer.bytes->Held();
    if (held.state == GrowingBytes::State::kFailed) {
      Notify(request, XCB_NONE);
      return true;
    }
    if (held.state == GrowingBytes::State::kComplete && held.size <= kPiece) {
      Put(transfer, png_, 8, piece_.get(), Copy(transfer, 0).size);
      Notify(request, request.property);
      return true;
    }
    // By pieces (ICCCM's INCR): the reader deletes the property for each.
    // A reader asking again into the same property starts afresh.
    Forget(transfer.requestor, transfer.property);
    SelectEvents(transfer.requestor,
                 XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY);
    const auto lower_bound =
        std::uint32_t(std::min<std::size_t>(held.size, std::numeric_limits<std::uint32_t>::max()));
    Put(transfer, incr_, 32, &lower_bound, sizeof lower_bound);
    Notify(request, request.property);
    transfers_.push_back(std::move(transfer));
    if (!timer_.isActive()) timer_.start(1000, this);
    return true;
  }

  bool PropertyChanged(const xcb_property_notify_event_t& event) {
    for (auto it = transfers_.begin(); it != transfers_.end(); ++it) {
      if (it->requestor != event.window || it->property != event.atom) continue;
      if (event.state == XCB_PROPERTY_DELETE) {
        it->taken = true;
        if (Advance(*it)) transfers_.erase(it);
        xcb_flush(connection_);
      }
      return true;
    }
    return false;
  }

  // The next piece once the reader has taken the last one, and once all
  // have gone, the empty one that ends the paste. True when it is over.
  bool Advance(Transfer& transfer) {
    if (!transfer.taken) return false;
    const GrowingBytes::Piece piece = Copy(transfer, transfer.sent);
    if (piece.size > 0) {
      Put(transfer, png_, 8, piece_.get(), piece.size);
      transfer.sent += piece.size;
      transfer.taken = false;
      transfer.deadline = QDeadlineTimer(kPatienceMs);
      return false;
    }
    switch (piece.state) {
      case GrowingBytes::State::kGrowing:
        transfer.bytes->WakeWhenReady(transfer.sent, kPiece, this);
        return false;
      case GrowingBytes::State::kComplete:
        Put(transfer, png_, 8, nullptr, 0);
        End(transfer);
        return true;
      case GrowingBytes::State::kFailed:  // no end to give: the reader's wait ends it
        End(transfer);
        return true;
    }
    return true;
  }

  // The piece at `offset` into `piece_`: the encode goes on appending while
  // the piece goes out.
  GrowingBytes::Piece Copy(const Transfer& transfer, std::size_t offset) {
    return transfer.bytes->Read(offset, kPiece, [&](const char* data, std::size_t size) {
      std::memcpy(piece_.get(), data, size);
    });
  }

  // Sets the requestor's property to `size` bytes of `format`-bit units; a
  // window gone meanwhile is no error.
  void Put(const Transfer& transfer, xcb_atom_t type, std::uint8_t format, const void* data,
           std::size_t size) {
    const auto units = std::uint32_t(size / (format / 8));
    xcb_discard_reply(connection_, xcb_change_property_checked(
                                       connection_, XCB_PROP_MODE_REPLACE, transfer.requestor,
                                       transfer.property, type, format, units, data)
                                       .sequence);
  }

  void Notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = request.time;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    notify.property = property;
    xcb_discard_reply(connection_, xcb_send_event_checked(connection_, 0, request.requestor,
                                                          XCB_EVENT_MASK_NO_EVENT,
                                                          reinterpret_cast<const char*>(&notify))
                                       .sequence);
    xcb_flush(connection_);
  }

  // The events of the requestor's window we hear of; a window gone
  // meanwhile is no error.
  void SelectEvents(xcb_window_t window, std::uint32_t events) {
    xcb_discard_reply(connection_, xcb_change_window_attributes_checked(connection_, window,
                                                                        XCB_CW_EVENT_MASK, &events)
                                       .sequence);
  }

  // No more events of the requestor's window for this transfer.
  void End(const Transfer& transfer) {
    transfer.bytes->StopWaking(this);
    SelectEvents(transfer.requestor, XCB_EVENT_MASK_NO_EVENT);
  }

  // Drops the window's transfers (into `property`, or any when none).
  void Forget(xcb_window_t window, xcb_atom_t property = XCB_NONE) {
    std::erase_if(transfers_, [&](const Transfer& transfer) {
      if (transfer.requestor != window || (property != XCB_NONE && transfer.property != property))
        return false;
      transfer.bytes->StopWaking(this);
      return true;
    });
  }

  xcb_connection_t* const connection_;
  const xcb_atom_t clipboard_;
  const xcb_atom_t incr_;
  const xcb_atom_t png_;
  std::vector<Transfer> transfers_;
  const std::unique_ptr<char[]> piece_ = std::make_unique_for_overwrite<char[]>(kPiece);
  QBasicTimer timer_;
};

}  // namespace

void ServePngPastesOnX11() {
  static QPointer<PasteServer> server;
  if (server) return;
  // The offscreen platform answers for X11 too, with no connection.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return;
  server = new PasteServer(connection);
  server->setParent(qGuiApp);
  // Out of the way before Qt's X connection goes: from then on, Qt serves.
  QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, qGuiApp, [] { delete server; });
}
