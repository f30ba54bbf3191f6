#include "ui/base/screen_colours.h"

#include <xcb/xcb.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QGuiApplication>
#include <QWidget>
#include <array>
#include <cstdlib>
#include <vector>

namespace {

// No profile is larger (printer profiles run to a few megabytes); a
// property past this is not read.
constexpr std::uint32_t kMostProfileBytes = std::uint32_t(32) << 20;

struct Screen {
  bool read = false;
  ColourSpace space;
  std::uint64_t generation = 1;  // 0 marks an empty cache entry
};

Screen& TheScreen() {
  static Screen screen;
  return screen;
}

xcb_connection_t* XConnection() {
  if (!qGuiApp) return nullptr;
  // The offscreen platform answers for X11 too, with no connection.
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  return x11 ? x11->connection() : nullptr;
}

// The root window of the screen the display names (":0.1" is screen 1).
xcb_window_t RootWindow(xcb_connection_t* connection) {
  int screen = 0, display_number = 0;
  char* host = nullptr;
  if (const char* display = std::getenv("DISPLAY"))
    if (!xcb_parse_display(display, &host, &display_number, &screen)) screen = 0;
  std::free(host);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (int i = 0; it.rem > 0; xcb_screen_next(&it), ++i)
    if (i == screen) return it.data->root;
  return XCB_WINDOW_NONE;
}

xcb_atom_t ProfileAtom(xcb_connection_t* connection) {
  static const char kName[] = "_ICC_PROFILE";
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, sizeof kName - 1, kName), nullptr);
  const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

// The property's bytes: CARDINAL of format 8, as colour managers write it;
// anything else is no profile.
std::vector<std::uint8_t> ReadProfile(xcb_connection_t* connection, xcb_window_t root,
                                      xcb_atom_t atom) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection,
      xcb_get_property(connection, 0, root, atom, XCB_ATOM_CARDINAL, 0, kMostProfileBytes / 4),
      nullptr);
  std::vector<std::uint8_t> bytes;
  if (reply && reply->type == XCB_ATOM_CARDINAL && reply->format == 8 && reply->bytes_after == 0) {
    const auto* data = static_cast<const std::uint8_t*>(xcb_get_property_value(reply));
    bytes.assign(data, data + xcb_get_property_value_length(reply));
  }
  std::free(reply);
  return bytes;
}

void Take(std::span<const std::uint8_t> icc) {
  Screen& screen = TheScreen();
  screen.read = true;
  screen.space = DisplayColourSpace(icc);
  ++screen.generation;
}

// Follows the property: Qt already listens to the root window's property
// changes (for its own settings), so they pass through here; where it did
// not, the mask is widened once.
class ProfileWatch final : public QAbstractNativeEventFilter {
 public:
  ProfileWatch(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t atom)
      : connection_(connection), root_(root), atom_(atom) {
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, root), nullptr);
    if (attributes && !(attributes->your_event_mask & XCB_EVENT_MASK_PROPERTY_CHANGE)) {
      const std::uint32_t mask = attributes->your_event_mask | XCB_EVENT_MASK_PROPERTY_CHANGE;
      xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
      xcb_flush(connection);
    }
    std::free(attributes);
    qGuiApp->installNativeEventFilter(this);
  }

  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    if (type != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
    const auto& change = *reinterpret_cast<const xcb_property_notify_event_t*>(event);
    if (change.window != root_ || change.atom != atom_) return false;
    SetScreenProfile(ReadProfile(connection_, root_, atom_));
    return false;  // Qt may want it too
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_;
  xcb_atom_t atom_;
};

void ReadFromTheXScreen() {
  Screen& screen = TheScreen();
  screen.read = true;
  xcb_connection_t* connection = XConnection();
  if (!connection) return;
  const xcb_window_t root = RootWindow(connection);
  const xcb_atom_t atom = ProfileAtom(connection);
  if (root == XCB_WINDOW_NONE || atom == XCB_ATOM_NONE) return;
  Take(ReadProfile(connection, root, atom));
  static ProfileWatch* watch = nullptr;  // lives as long as Qt's connection
  if (!watch) {
    watch = new ProfileWatch(connection, root, atom);
    QObject::connect(qGuiApp, &QCoreApplication::aboutToQuit, [] {
      delete watch;
      watch = nullptr;
    });
  }
}

// The tables of the last few pairs: one picture's views, the gray views and
// previews (sRGB), a picture before. Each keeps its picture's profile, so
// that its address names that profile alone while the entry lives.
struct CachedTable {
  std::shared_ptr<const ColourProfile> profile;
  bool srgb = true;
  std::uint64_t generation = 0;
  std::shared_ptr<const ColourTable> table;
};
constexpr std::size_t kCachedTables = 4;

}  // namespace

const ColourSpace& ScreenColours() {
  if (!TheScreen().read) ReadFromTheXScreen();
  return TheScreen().space;
}

void SetScreenProfile(std::span<const std::uint8_t> icc) {
  Take(icc);
  if (qobject_cast<QApplication*>(QCoreApplication::instance()))
    for (QWidget* widget : QApplication::allWidgets()) widget->update();
}

std::shared_ptr<const ColourTable> ScreenTableFor(const ColourSpace& picture) {
  const ColourSpace& screen = ScreenColours();
  if (picture.srgb && screen.srgb) return nullptr;  // today's bytes
  static std::array<CachedTable, kCachedTables> cache;
  static std::size_t next = 0;
  const std::uint64_t generation = TheScreen().generation;
  for (const CachedTable& entry : cache)
    if (entry.generation == generation && entry.srgb == picture.srgb &&
        entry.profile == picture.profile)
      return entry.table;
  CachedTable& entry = cache[next];
  next = (next + 1) % kCachedTables;
  entry = {picture.profile, picture.srgb, generation, ColourTable::Make(picture, screen)};
  return entry.table;
}
