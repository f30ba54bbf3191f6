#include "ui/export/x11_paste_server.h"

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

#include "ui/export/growing_bytes.h"
#include "ui/export/picture_mime.h"

// One reader's paste: the pieces it has had, whether it has taken the last
// one (deleted the property; at first, the INCR one) so that the next may go,
// and its own wait for more bytes.
struct PngTransfers::Transfer {
  Window requestor;
  Atom property;
  GrowingBytes::Waiter waiter;
  QDeadlineTimer deadline;
  std::size_t sent = 0;
  bool taken = false;
};

PngTransfers::PngTransfers(Wire& wire, int patience_ms)
    : wire_(wire),
      patience_ms_(patience_ms),
      piece_(std::make_unique_for_overwrite<char[]>(kPiece)) {}

PngTransfers::~PngTransfers() = default;

std::size_t PngTransfers::Count() const { return transfers_.size(); }

bool PngTransfers::Start(Window window, Atom property, std::shared_ptr<const GrowingBytes> bytes) {
  Transfer transfer{window, property, GrowingBytes::Waiter(std::move(bytes), this),
                    QDeadlineTimer(patience_ms_)};
  // A reader asking again into the same property starts afresh: its
  // deletions from now on are of the new answer's properties.
  Drop([&](const Transfer& old) { return old.requestor == window && old.property == property; },
       true);
  const GrowingBytes::Piece held = transfer.waiter.Bytes().Held();
  if (held.ended && *held.ended != WriteOutcome::kWritten) return false;
  if (held.ended == WriteOutcome::kWritten && held.size <= kPiece) {
    wire_.PutPiece(window, property, piece_.get(), Copy(transfer).size);
    return true;
  }
  wire_.Listen(window, true);
  wire_.PutIncr(
      window, property,
      std::uint32_t(std::min<std::size_t>(held.size, std::numeric_limits<std::uint32_t>::max())));
  transfers_.push_back(std::move(transfer));
  if (!timer_.isActive()) timer_.start(std::clamp(patience_ms_ / 4, 1, 1000), this);
  return true;
}

bool PngTransfers::Changed(Window window, Atom property, bool deleted) {
  const auto it = std::find_if(transfers_.begin(), transfers_.end(), [&](const Transfer& transfer) {
    return transfer.requestor == window && transfer.property == property;
  });
  if (it == transfers_.end()) return false;
  if (!deleted) return true;  // our own piece
  it->taken = true;
  if (Advance(*it)) {
    Transfer* const over = &*it;
    Drop([over](const Transfer& transfer) { return &transfer == over; }, true);
  }
  wire_.Flush();
  return true;
}

void PngTransfers::Gone(Window window) {
  Drop([window](const Transfer& transfer) { return transfer.requestor == window; }, false);
}

void PngTransfers::customEvent(QEvent*) {
  Drop([this](Transfer& transfer) { return Advance(transfer); }, true);
  wire_.Flush();
}

void PngTransfers::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) return;
  // A transfer waiting for the encode waits on us, not on its reader.
  Drop([](const Transfer& transfer) { return !transfer.taken && transfer.deadline.hasExpired(); },
       true);
  wire_.Flush();
  if (transfers_.empty()) timer_.stop();
}

// The next piece once the reader has taken the last one, and once all have
// gone, the empty one that ends the paste. True when it is over.
bool PngTransfers::Advance(Transfer& transfer) {
  if (!transfer.taken) return false;
  const GrowingBytes::Piece piece = Copy(transfer);
  if (piece.size > 0) {
    wire_.PutPiece(transfer.requestor, transfer.property, piece_.get(), piece.size);
    transfer.sent += piece.size;
    transfer.taken = false;
    transfer.deadline = QDeadlineTimer(patience_ms_);
    return false;
  }
  if (!piece.ended) {
    transfer.waiter.WakeWhenReady(transfer.sent, kPiece);
    return false;
  }
  // A writing that failed has no end to give: the reader's wait ends it.
  if (*piece.ended == WriteOutcome::kWritten)
    wire_.PutPiece(transfer.requestor, transfer.property, nullptr, 0);
  return true;
}

// The next piece into `piece_`: the encode goes on appending while the piece
// goes out.
GrowingBytes::Piece PngTransfers::Copy(const Transfer& transfer) {
  return transfer.waiter.Bytes().Read(
      transfer.sent, kPiece,
      [this](const char* data, std::size_t size) { std::memcpy(piece_.get(), data, size); });
}

// Drops the transfers that are over, each with its own wait; a window left
// with none is no more listened to (when it is still `listened`: a window
// gone is not).
template <class Over>
void PngTransfers::Drop(Over over, bool listened) {
  std::vector<Window> left;
  std::erase_if(transfers_, [&](Transfer& transfer) {
    if (!over(transfer)) return false;
    left.push_back(transfer.requestor);
    return true;
  });
  if (!listened) return;
  for (const Window window : left) {
    if (std::none_of(transfers_.begin(), transfers_.end(),
                     [window](const Transfer& transfer) { return transfer.requestor == window; }))
      wire_.Listen(window, false);
  }
}

namespace {

using Window = PngTransfers::Window;
using Atom = PngTransfers::Atom;

xcb_atom_t Intern(xcb_connection_t* connection, const char* name) {
  const xcb_intern_atom_cookie_t cookie =
      xcb_intern_atom(connection, 0, std::uint16_t(std::strlen(name)), name);
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_NONE);
  std::free(reply);
  return atom;
}

class PasteServer final : public QObject,
                          public QAbstractNativeEventFilter,
                          private PngTransfers::Wire {
 public:
  explicit PasteServer(xcb_connection_t* connection)
      : connection_(connection),
        clipboard_(Intern(connection, "CLIPBOARD")),
        incr_(Intern(connection, "INCR")),
        png_(Intern(connection, "image/png")) {
    QCoreApplication::instance()->installNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST:
        return Request(*reinterpret_cast<const xcb_selection_request_event_t*>(event));
      case XCB_PROPERTY_NOTIFY: {
        const auto& change = *reinterpret_cast<const xcb_property_notify_event_t*>(event);
        return transfers_.Changed(change.window, change.atom, change.state == XCB_PROPERTY_DELETE);
      }
      case XCB_DESTROY_NOTIFY:
        transfers_.Gone(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
        return false;
      default:
        return false;
    }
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
    const bool given = transfers_.Start(request.requestor, request.property, picture->PngBytes());
    Notify(request, given ? request.property : xcb_atom_t(XCB_NONE));
    return true;
  }

  void PutIncr(Window window, Atom property, std::uint32_t lower_bound) override {
    Put(window, property, incr_, 32, &lower_bound, 1);
  }

  void PutPiece(Window window, Atom property, const char* data, std::size_t size) override {
    Put(window, property, png_, 8, data, std::uint32_t(size));
  }

  void Listen(Window window, bool on) override {
    const std::uint32_t events =
        on ? XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY
           : XCB_EVENT_MASK_NO_EVENT;
    xcb_discard_reply(connection_, xcb_change_window_attributes_checked(connection_, window,
                                                                        XCB_CW_EVENT_MASK, &events)
                                       .sequence);
  }

  void Flush() override { xcb_flush(connection_); }

  // Sets the requestor's property to `units` of `format` bits; a window
  // gone meanwhile is no error.
  void Put(Window window, Atom property, xcb_atom_t type, std::uint8_t format, const void* data,
           std::uint32_t units) {
    xcb_discard_reply(connection_,
                      xcb_change_property_checked(connection_, XCB_PROP_MODE_REPLACE, window,
                                                  property, type, format, units, data)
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

  xcb_connection_t* const connection_;
  const xcb_atom_t clipboard_;
  const xcb_atom_t incr_;
  const xcb_atom_t png_;
  PngTransfers transfers_{*this};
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
