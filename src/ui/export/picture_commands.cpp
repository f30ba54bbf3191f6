#include "ui/export/picture_commands.h"

#include <QAction>
#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QWidget>
#include <memory>
#include <optional>

#include "graphics/bitmap.h"
#include "ui/base/program_calls.h"
#include "ui/dialogs/dialogs.h"
#include "ui/dialogs/modal_layer.h"
#include "ui/export/picture_mime.h"
#include "ui/export/save_job.h"
#include "ui/export/x11_paste_server.h"
#include "ui/forms/forms.h"

namespace {

bool HasPicture(const TBitmap* picture) { return picture && !picture->Empty(); }

// The offer is made (or refused by the memory budget) before the clipboard
// is touched: refused, the clipboard keeps what it had.
void CopyLevels(const TBitmap& picture, const PictureSource& source) {
  auto data = std::make_unique<PictureMimeData>(TakePicture(picture, source.levels));
  QGuiApplication::clipboard()->setMimeData(data.release());
  ServePngPastesOnX11();
}

void SaveAs(TForm& owner, const TBitmap& picture, const PictureSource& source) {
  // The picture saved is the one of the key press, whatever the dialog lets
  // happen to the window meanwhile.
  PictureAtRequest at_request = TakePicture(picture, source.levels);
  const std::optional<std::string> chosen =
      Dialogs().SaveFile("Save As", source.save_filter,
                         source.save_name ? source.save_name() : std::string(), owner.Window());
  if (chosen) StartSave(owner.Window(), std::move(at_request), *chosen);
}

// Brings the context menu's items up to date as the menu is asked for.
class ContextMenuState final : public QObject {
 public:
  ContextMenuState(QWidget& window, std::function<void()> update)
      : QObject(&window), update_(std::move(update)) {
    window.installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::ContextMenu) update_();
    return false;
  }

 private:
  std::function<void()> update_;
};

}  // namespace

PictureCommands AddPictureCommands(TForm& form, PictureSource source, bool context_menu) {
  QWidget* window = form.Window();
  const auto shared = std::make_shared<const PictureSource>(std::move(source));

  auto* copy = new QAction(QStringLiteral("Copy"), window);
  copy->setShortcut(QKeySequence::Copy);
  QObject::connect(copy, &QAction::triggered, window, [shared, window] {
    ModalOwnerFor owner(window);  // a refusal's box is the asking window's
    CallProgram([&] {
      if (const TBitmap* picture = shared->picture(); HasPicture(picture))
        CopyLevels(*picture, *shared);
    });
  });

  auto* save = new QAction(QStringLiteral("Save As..."), window);
  save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
  QObject::connect(save, &QAction::triggered, window, [shared, &form] {
    CallProgram([&] {
      if (const TBitmap* picture = shared->picture(); HasPicture(picture))
        SaveAs(form, *picture, *shared);
    });
  });

  for (QAction* action : {copy, save}) {
    action->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action);
  }
  if (!context_menu) return {copy, save};
  window->setContextMenuPolicy(Qt::ActionsContextMenu);
  new ContextMenuState(*window, [shared, copy, save] {
    // Offered only when there is something to copy or save.
    const bool has = HasPicture(shared->picture());
    copy->setEnabled(has);
    save->setEnabled(has);
  });
  return {copy, save};
}
