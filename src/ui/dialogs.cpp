#include "ui/dialogs.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "graphics/bitmap.h"
#include "ui/qt_glue.h"

namespace {

// "Description|pattern|..." as Qt name filters, "Description (pattern ...)".
// A description that already names its patterns in parentheses loses them:
// the ones shown are the ones applied.
QStringList NameFilters(const std::string& filter) {
  const QStringList parts = ToQString(filter).split(QLatin1Char('|'));
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    if (description.endsWith(QLatin1Char(')'))) {
      const qsizetype open = description.lastIndexOf(QLatin1Char('('));
      if (open >= 0) description = description.left(open).trimmed();
    }
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    filters << description + QStringLiteral(" (") + patterns.trimmed() + QLatin1Char(')');
  }
  return filters;
}

// The previews' own two workers. Not Qt's global pool: Qt paints and scales
// images on that one, and a slow file must never hold up a paint. Plain std
// threads, not a QThreadPool: ThreadSanitizer cannot see the hand-off inside
// Qt's pool (its locks are not instrumented), but it sees this one.
class PreviewWorkers : public QObject {
 public:
  explicit PreviewWorkers(QObject* parent) : QObject(parent) {
    for (auto& thread : threads_) thread = std::jthread([this] { Loop(); });
  }
  // Runs what is queued, then the jthreads join.
  ~PreviewWorkers() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
  }
  void Start(std::function<void()> job) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
  }
  void WaitForDone() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
  }

 private:
  void Loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
      lock.unlock();
      job();
      job = nullptr;  // its captures go before the job counts as done
      lock.lock();
      --running_;
      if (jobs_.empty() && running_ == 0) idle_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> jobs_;
  int running_ = 0;
  bool stopping_ = false;
  std::array<std::jthread, 2> threads_;  // last: they start once the rest exists
};

PreviewWorkers& PreviewPool() {
  static QPointer<PreviewWorkers> pool;
  if (!pool)
    pool =
        new PreviewWorkers(QCoreApplication::instance());  // waited for when the application goes
  return *pool;
}

PreviewReaders& Readers() {
  static PreviewReaders readers;
  return readers;
}

// The full path of the existing file a typed name stands for (a full path,
// "~/...", or a name in the folder shown), or nothing.
QString ExistingTypedFile(const QString& folder, QString typed) {
  if (typed.isEmpty()) return {};
  if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
    typed = QDir::homePath() + typed.mid(1);
  const QFileInfo info(QDir(folder), typed);
  if (!info.isFile()) return {};
  return QDir::cleanPath(info.absoluteFilePath());
}

// The pane beside the file list: the selected picture, scaled down to fit,
// and its size. A worker reads both, the size first; the GUI thread only puts
// in what is ready. Each selection is one generation: a newer one cancels the
// older work, and whatever of it still arrives is dropped.
class PicturePreview final : public QWidget {
 public:
  static constexpr int kSide = 200;

  PicturePreview(QWidget* parent, PreviewReaders readers)
      : QWidget(parent),
        picture_(new QLabel(this)),
        size_(new QLabel(this)),
        readers_(std::move(readers)),
        mailbox_(std::make_shared<Mailbox>()) {
    setObjectName(QStringLiteral("previewPane"));
    picture_->setObjectName(QStringLiteral("previewPicture"));
    size_->setObjectName(QStringLiteral("previewSize"));
    picture_->setFixedSize(kSide, kSide);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setFrameShape(QFrame::StyledPanel);
    size_->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(picture_);
    layout->addWidget(size_);
    layout->addStretch();
    mailbox_->pane = this;
  }

  ~PicturePreview() override {
    // Workers still running keep their job and the mailbox; from here on
    // they post to nobody.
    if (job_) job_->cancelled = true;
    std::lock_guard lock(mailbox_->mutex);
    mailbox_->pane = nullptr;
  }

  void Show(const QString& path) {
    if (path == path_) return;
    path_ = path;
    ++generation_;
    if (job_) job_->cancelled = true;
    job_.reset();
    picture_->clear();
    size_->clear();
    if (path.isEmpty() || !QFileInfo(path).isFile()) return;
    job_ = std::make_shared<Job>(QFile::encodeName(path).toStdString(), generation_);
    PreviewPool().Start([job = job_, mailbox = mailbox_, readers = readers_]() noexcept {
      Work(*job, *mailbox, readers);
    });
  }

 private:
  // One selection's work; the worker owns it together with the pane.
  struct Job {
    Job(std::string p, std::uint64_t g) : path(std::move(p)), generation(g) {}
    const std::string path;
    const std::uint64_t generation;
    std::atomic<bool> cancelled{false};
  };

  // Where workers post what they made: the pane while it lives.
  struct Mailbox {
    std::mutex mutex;
    PicturePreview* pane = nullptr;

    // Taken around the posting and again before a delivery reads what was
    // posted: Qt's event queue orders the two, but with locks that
    // ThreadSanitizer cannot see.
    static std::mutex& HandOff() {
      static std::mutex hand_off;
      return hand_off;
    }

    template <class Deliver>
    void Post(std::uint64_t generation, Deliver deliver) {
      std::lock_guard lock(mutex);
      if (!pane) return;
      std::lock_guard posting(HandOff());
      // Queued to the pane: should it go before the call runs, Qt drops it.
      QMetaObject::invokeMethod(
          pane,
          [pane = pane, generation, deliver = std::move(deliver)] {
            { std::lock_guard delivered(HandOff()); }
            if (generation == pane->generation_) deliver(*pane);
          },
          Qt::QueuedConnection);
    }
  };

  static void Work(const Job& job, Mailbox& mailbox, const PreviewReaders& readers) noexcept {
    if (job.cancelled) return;
    try {
      const BmpSize size = readers.size(job.path);
      mailbox.Post(job.generation, [size](PicturePreview& pane) {
        pane.size_->setText(ToQString(PixelSizeText(size.width, size.height)));
      });
      if (job.cancelled) return;
      const BmpThumbnail thumbnail = readers.thumbnail(job.path, kSide, job.cancelled);
      if (job.cancelled || !thumbnail.pixels) return;
      const PixelBuffer& pixels = *thumbnail.pixels;
      // A copy the image owns: the buffer goes with this scope.
      QImage image = WrapBuffer(pixels).copy();
      mailbox.Post(job.generation, [image = std::move(image)](PicturePreview& pane) {
        pane.picture_->setPixmap(QPixmap::fromImage(image));
      });
    } catch (...) {
      // Not a picture we can read (or it changed under us): the pane stays empty.
      mailbox.Post(job.generation, [](PicturePreview& pane) {
        pane.picture_->clear();
        pane.size_->clear();
      });
    }
  }

  QLabel* picture_;
  QLabel* size_;
  const PreviewReaders readers_;
  const std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<Job> job_;
  std::uint64_t generation_ = 0;
  QString path_;
};

// The window every modal window of the program belongs to: the main form's.
std::function<QWidget*()>& ModalOwner() {
  static std::function<QWidget*()> owner;
  return owner;
}

QWidget* MainWindow() { return ModalOwner() ? ModalOwner()() : nullptr; }

// Keeps a modal window above the previews, which stay on top of everything,
// for as long as it is up. It joins their layer, and they step down to the
// normal one meanwhile: a click on a preview then raises it above the main
// window at most, never above the modal window. Whatever they were is given
// back when the modal window goes.
class KeepInFront final : public QObject {
 public:
  explicit KeepInFront(QWidget& modal) : modal_(&modal) {
    modal.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    for (QWidget* window : QApplication::topLevelWidgets()) {
      QWindow* handle = window->windowHandle();
      if (window == &modal || !handle || !(handle->flags() & Qt::WindowStaysOnTopHint)) continue;
      // The native window only: the widget keeps its flags, so nothing is
      // hidden and shown again, and no window moves.
      handle->setFlags(handle->flags() & ~Qt::WindowStaysOnTopHint);
      stepped_down_.emplace_back(handle);
    }
    qApp->installEventFilter(this);
  }
  ~KeepInFront() override {
    qApp->removeEventFilter(this);
    for (const QPointer<QWindow>& handle : stepped_down_)
      if (handle) handle->setFlags(handle->flags() | Qt::WindowStaysOnTopHint);
  }

 protected:
  // Another of the program's windows activated under the modal one (the
  // window manager may hand it the focus) sends the user back to it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::WindowActivate && watched->isWidgetType() && modal_ &&
        modal_->isVisible() && QApplication::activeModalWidget() == modal_) {
      const auto* window = static_cast<QWidget*>(watched);
      if (window->isWindow() && !Within(window)) {
        QTimer::singleShot(0, modal_, [modal = modal_] {
          if (!modal) return;
          // The offscreen platform has no stacking order and warns at every raise.
          if (QGuiApplication::platformName() != QLatin1String("offscreen")) modal->raise();
          modal->activateWindow();
        });
      }
    }
    return false;
  }

 private:
  bool Within(const QWidget* window) const {
    for (const QObject* o = window; o; o = o->parent())
      if (o == modal_) return true;
    return false;
  }

  QPointer<QWidget> modal_;
  std::vector<QPointer<QWindow>> stepped_down_;
};

// The file dialog with the preview pane. A typed name of an existing file is
// what the dialog gives back when the user confirms, whatever the completer
// shows meanwhile: its list puts the entry under the resting mouse pointer
// into the name box, and its Enter only closes the list. Enter in the name
// box or in the completer's list takes the typed file at once, and the Open
// button stays usable for it. An entry picked in the list with the keys or a
// click, or a file selected in the dialog, replaces what was typed.
class OpenDialog final : public QFileDialog {
 public:
  OpenDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title) {
    setOption(QFileDialog::DontUseNativeDialog);  // the preview pane needs ours
    setAcceptMode(QFileDialog::AcceptOpen);
    setFileMode(QFileDialog::AnyFile);  // a typed name is taken even if no such file
    setSizeGripEnabled(true);

    preview_ = new PicturePreview(this, Readers());
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
      grid->addWidget(preview_, 0, grid->columnCount(), grid->rowCount(), 1);
    connect(this, &QFileDialog::currentChanged, preview_, [this](const QString& path) {
      typed_.clear();
      preview_->Show(path);
    });

    name_ = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
      open_ = buttons->button(QDialogButtonBox::Open);
    if (name_) {
      name_->installEventFilter(&typing_);
      // Only the user's own edits: the completer's changes come as textChanged.
      connect(name_, &QLineEdit::textEdited, this, [this](const QString& text) {
        typed_ = text;
        PreviewTyped();
      });
      connect(name_, &QLineEdit::textChanged, this, [this] { PreviewTyped(); });
      if (QCompleter* completer = name_->completer()) {
        completer->popup()->installEventFilter(&typing_);
        connect(completer, qOverload<const QString&>(&QCompleter::activated), this,
                [this] { typed_.clear(); });
      }
    }
    if (open_) open_->installEventFilter(&typing_);
  }

  // What to preview before the selection first moves: the file the dialog
  // opens on.
  void PreviewSelected() {
    QString file = TypedFile();
    if (file.isEmpty()) file = selectedFiles().value(0);
    preview_->Show(file);
  }

  // The confirmed file's full path.
  QString Chosen() const { return chosen_.isEmpty() ? selectedFiles().value(0) : chosen_; }

  void accept() override {
    if (const QString file = TypedFile(); !file.isEmpty()) {
      chosen_ = file;
      QDialog::accept();
      return;
    }
    QFileDialog::accept();  // a missing file's name, a folder to enter, ...
  }

 private:
  // The existing file that the user's typing names, else the one the name
  // box shows, or nothing.
  QString TypedFile() const {
    if (!name_) return {};
    const QString folder = directory().absolutePath();
    if (!typed_.isEmpty()) return ExistingTypedFile(folder, typed_);
    return ExistingTypedFile(folder, name_->text());
  }

  void PreviewTyped() {
    const QString file = TypedFile();
    if (!file.isEmpty()) preview_->Show(file);
  }

  class Typing final : public QObject {
   public:
    explicit Typing(OpenDialog& dialog) : dialog_(dialog) {}

   protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
      if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
          case Qt::Key_Return:
          case Qt::Key_Enter:
            if (dialog_.TypedFile().isEmpty()) break;
            if (QCompleter* completer = dialog_.name_->completer()) completer->popup()->hide();
            dialog_.accept();
            return true;
          case Qt::Key_Up:
          case Qt::Key_Down:
          case Qt::Key_PageUp:
          case Qt::Key_PageDown:
            // Stepping through the completer's list picks its entry.
            if (watched != dialog_.name_) dialog_.typed_.clear();
            break;
          default:
            break;
        }
      } else if (event->type() == QEvent::EnabledChange && watched == dialog_.open_ &&
                 !dialog_.open_->isEnabled() && !dialog_.TypedFile().isEmpty()) {
        dialog_.open_->setEnabled(true);
      }
      return false;
    }

   private:
    OpenDialog& dialog_;
  };

  PicturePreview* preview_ = nullptr;
  QLineEdit* name_ = nullptr;
  QPushButton* open_ = nullptr;
  Typing typing_{*this};
  QString typed_;  // the user's last edit of the name box, while it stands
  QString chosen_;
};

class QtDialogs final : public DialogProvider {
 public:
  std::optional<std::string> OpenFile(const std::string& title, const std::string& filter,
                                      const std::string& initial_file) override {
    OpenDialog dialog(MainWindow(), ToQString(title));
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (!initial_file.empty()) dialog.selectFile(QFile::decodeName(initial_file.c_str()));
    dialog.PreviewSelected();
    KeepInFront in_front(dialog);

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QString chosen = dialog.Chosen();
    if (chosen.isEmpty()) return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
  }

  std::optional<std::string> SaveFile(const std::string& title, const std::string& filter,
                                      const std::string& initial_file, QWidget* owner) override {
    QFileDialog dialog(owner ? owner : MainWindow(), ToQString(title));
    dialog.setOption(
        QFileDialog::DontUseNativeDialog);          // the same dialog everywhere, seen by tests
    dialog.setAcceptMode(QFileDialog::AcceptSave);  // asks before replacing a file
    dialog.setFileMode(QFileDialog::AnyFile);
    const QStringList filters = NameFilters(filter);
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    // A name typed without a suffix gets the chosen type's.
    const auto use_suffix_of = [&dialog](const QString& name_filter) {
      const qsizetype star = name_filter.indexOf(QLatin1String("*."));
      const qsizetype end = name_filter.indexOf(QRegularExpression(QStringLiteral("[ );]")), star);
      dialog.setDefaultSuffix(star < 0 ? QString() : name_filter.mid(star + 2, end - star - 2));
    };
    use_suffix_of(dialog.selectedNameFilter());
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, use_suffix_of);
    if (!initial_file.empty()) dialog.selectFile(QFile::decodeName(initial_file.c_str()));
    KeepInFront in_front(dialog);

    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QString chosen = dialog.selectedFiles().value(0);
    if (chosen.isEmpty()) return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
  }

  void ShowMessage(const std::string& title, const std::string& text, MsgIcon icon) override {
    QMessageBox box(icon == MsgIcon::Stop ? QMessageBox::Critical : QMessageBox::Information,
                    ToQString(title), ToQString(text), QMessageBox::Ok, MainWindow());
    KeepInFront in_front(box);
    box.exec();
  }
};

std::unique_ptr<DialogProvider>& Provider() {
  static std::unique_ptr<DialogProvider> provider = std::make_unique<QtDialogs>();
  return provider;
}

}  // namespace

DialogProvider& Dialogs() { return *Provider(); }

std::unique_ptr<DialogProvider> SetDialogProvider(std::unique_ptr<DialogProvider> provider) {
  if (!provider) provider = std::make_unique<QtDialogs>();
  std::swap(provider, Provider());
  return provider;
}

void WaitForPreviewWorkers() { PreviewPool().WaitForDone(); }

PreviewReaders SetPreviewReaders(PreviewReaders readers) {
  std::swap(readers, Readers());
  return readers;
}

void SetModalOwner(std::function<QWidget*()> owner) { ModalOwner() = std::move(owner); }

TOpenPictureDialog::TOpenPictureDialog(TComponent* owner) : TComponent(owner) {}

bool TOpenPictureDialog::Execute() {
  std::optional<std::string> chosen = std::exchange(answer_, std::nullopt);
  if (!chosen) chosen = Dialogs().OpenFile("Open", Filter, FileName);
  if (!chosen) return false;
  FileName = std::move(*chosen);
  return true;
}

template <>
std::string GraphicFilter<TBitmap>() {
  return "Bitmaps (*.bmp)|*.bmp";
}
