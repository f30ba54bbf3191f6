#include "ui/dialogs/preview_pane.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <mutex>
#include <optional>
#include <utility>

#include "ui/base/qt_glue.h"
#include "ui/base/wake_up.h"
#include "ui/dialogs/preview_workers.h"

namespace {

PreviewReaders& Readers() {
  static PreviewReaders readers;
  return readers;
}

}  // namespace

PreviewReaders SetPreviewReaders(PreviewReaders readers) {
  std::swap(readers, Readers());
  return readers;
}

// One selection's work; the worker owns it together with the pane.
struct PicturePreview::Job {
  Job(std::string p, std::uint64_t g) : path(std::move(p)), generation(g) {}
  const std::string path;
  const std::uint64_t generation;
  std::atomic<bool> cancelled{false};
};

// What workers made for the pane, until the GUI thread takes it. Both threads
// read and write it, so its own mutex guards it; Qt carries only the wake-up
// that sends the pane to look. It outlives the pane while a worker holds it.
class PicturePreview::Mailbox {
 public:
  struct Contents {
    bool emptied = false;  // the reader gave up: the pane shows nothing
    std::optional<BmpSize> size;
    bool too_large = false;  // for the preview's budget: said in place of the size
    std::optional<QImage> thumbnail;
  };

  explicit Mailbox(PicturePreview& pane) : pane_(&pane) {}

  // GUI thread: a new selection. What older work left, or brings later, is dropped.
  void Expect(std::uint64_t generation) {
    std::lock_guard lock(mutex_);
    generation_ = generation;
    contents_ = {};
  }
  // GUI thread: the pane goes; nobody is woken from now on.
  void Close() {
    std::lock_guard lock(mutex_);
    pane_ = nullptr;
  }
  // GUI thread: what is there, leaving the mailbox empty.
  Contents Take() {
    std::lock_guard lock(mutex_);
    wake_posted_ = false;
    return std::exchange(contents_, {});
  }

  // A worker: `put` adds what it made for `generation` to the contents, and
  // the pane is woken unless a wake-up is already on its way.
  template <class Put>
  void Post(std::uint64_t generation, Put put) {
    std::lock_guard lock(mutex_);
    if (!pane_ || generation != generation_) return;
    put(contents_);
    if (std::exchange(wake_posted_, true)) return;
    PostWakeUp(pane_);
  }

 private:
  std::mutex mutex_;
  PicturePreview* pane_;
  std::uint64_t generation_ = 0;
  Contents contents_;
  bool wake_posted_ = false;
};

PicturePreview::PicturePreview(QWidget* parent)
    : QWidget(parent),
      picture_(new QLabel(this)),
      size_(new QLabel(this)),
      readers_(Readers()),
      mailbox_(std::make_shared<Mailbox>(*this)) {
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
}

PicturePreview::~PicturePreview() {
  // Workers still running keep their job and the mailbox; from here on they
  // wake nobody.
  if (job_) job_->cancelled = true;
  mailbox_->Close();
}

void PicturePreview::Show(const QString& path) {
  if (path == path_) return;
  path_ = path;
  ++generation_;
  if (job_) job_->cancelled = true;
  job_.reset();
  mailbox_->Expect(generation_);
  picture_->clear();
  size_->clear();
  if (path.isEmpty() || !QFileInfo(path).isFile()) return;
  job_ = std::make_shared<Job>(QFile::encodeName(path).toStdString(), generation_);
  StartPreviewJob([job = job_, mailbox = mailbox_, readers = readers_]() noexcept {
    Work(*job, *mailbox, readers);
  });
}

void PicturePreview::Work(const Job& job, Mailbox& mailbox,
                          const PreviewReaders& readers) noexcept {
  using Contents = Mailbox::Contents;
  if (job.cancelled) return;
  try {
    const std::optional<BmpSize> size = readers.size(job.path);
    if (size) mailbox.Post(job.generation, [&size](Contents& contents) { contents.size = size; });
    if (job.cancelled) return;
    const BmpThumbnail thumbnail = readers.thumbnail(job.path, kSide, job.cancelled);
    if (job.cancelled) return;
    if (!size) {
      // Only the decode knew the size, or that the picture is too large for it.
      const bool too_large = thumbnail.outcome == ThumbnailOutcome::kSizeOnly &&
                             thumbnail.size.width == 0 && thumbnail.size.height == 0;
      mailbox.Post(job.generation, [&](Contents& contents) {
        if (too_large)
          contents.too_large = true;
        else
          contents.size = thumbnail.size;
      });
    }
    if (!thumbnail.pixels) return;
    // A copy the image owns: the buffer goes with this scope.
    QImage image = WrapBuffer(*thumbnail.pixels).copy();
    mailbox.Post(job.generation,
                 [&image](Contents& contents) { contents.thumbnail = std::move(image); });
  } catch (...) {
    // Not a picture we can read (or it changed under us): the pane stays empty.
    mailbox.Post(job.generation, [](Contents& contents) {
      contents = {};
      contents.emptied = true;
    });
  }
}

void PicturePreview::customEvent(QEvent*) { Collect(); }

void PicturePreview::Collect() {
  const Mailbox::Contents contents = mailbox_->Take();
  if (contents.emptied) {
    picture_->clear();
    size_->clear();
  }
  if (contents.size)
    size_->setText(ToQString(PixelSizeText(contents.size->width, contents.size->height)));
  if (contents.too_large) size_->setText(QStringLiteral("Too large to preview"));
  if (contents.thumbnail) picture_->setPixmap(QPixmap::fromImage(*contents.thumbnail));
}
