#include "ui/out/save_job.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <QWidget>
#include <cerrno>
#include <memory>
#include <utility>

#include "graphics/bitmap.h"
#include "graphics/exceptions.h"
#include "graphics/gray_bmp_writer.h"
#include "ui/base/program_calls.h"
#include "ui/base/qt_glue.h"
#include "ui/dialogs/modal_layer.h"

namespace {

// How long a save runs before its progress window shows.
constexpr int kProgressAfterMs = 500;
constexpr int kProgressStepMs = 100;

// Read and swapped on the GUI thread only; each job copies the calls as it starts, so a later swap
// leaves running saves alone.
FileCalls& SaveFileCalls() {
  static FileCalls calls = FileCalls::System();
  return calls;
}

// A plain int will do: SaveJob's constructor and destructor change it, both on the GUI thread.
int running_saves = 0;

// What the save's thread leaves for the GUI thread: written there only, read
// here once the job is done.
struct SaveResult {
  bool cancelled = false;
  int error = 0;  // errno of the failure, 0 when saved
};

void Save(const GrayLevels& levels, const std::string& path, bool bmp, const FileCalls& calls,
          const OutProgress& progress, SaveResult& result) {
  ReplacingFile file(path, calls);
  if (!file.Open()) {
    result.error = file.Error();
    return;
  }
  const PngSink sink = [&file, &progress](const std::uint8_t* data, std::size_t size) {
    return !progress.cancel.load(std::memory_order_relaxed) && file.Write(data, size);
  };
  // BMP is a copy of rows, bound by the disk: one thread does it.
  const PngOutcome outcome = bmp ? WriteGrayBmp(levels, sink, progress.ForWriter(1))
                                 : WriteGrayPng(levels, sink, progress.ForWriter(2));
  if (progress.cancel.load(std::memory_order_relaxed)) {
    result.cancelled = true;  // the temporary file goes with `file`
    return;
  }
  switch (outcome) {
    case PngOutcome::kWritten:
      if (!file.Commit()) result.error = file.Error();
      return;
    case PngOutcome::kSinkFailed:
      result.error = file.Error() ? file.Error() : EIO;
      return;
    case PngOutcome::kCancelled:
      result.cancelled = true;
      return;
    case PngOutcome::kNoMemory:
      result.error = ENOMEM;
      return;
    case PngOutcome::kEmpty:
      result.error = EINVAL;
      return;
  }
}

class SaveJob final : public QObject {
 public:
  SaveJob(QObject* parent, QWidget* owner, PictureAtRequest picture, std::string path)
      : QObject(parent), owner_(owner), picture_(std::move(picture)), path_(std::move(path)) {
    ++running_saves;
    const QString name = QFile::decodeName(path_.c_str());
    const bool bmp = name.endsWith(QLatin1String(".bmp"), Qt::CaseInsensitive);
    job_ = std::make_unique<OutJob>(
        [levels = picture_.levels, path = path_, bmp, calls = SaveFileCalls(),
         result = &result_](const OutProgress& progress) noexcept {
          try {
            Save(levels, path, bmp, calls, progress, *result);
          } catch (...) {  // only memory for a name or a buffer can run out here
            result->error = ENOMEM;
          }
        },
        [this] { Finish(); });
    QTimer::singleShot(kProgressAfterMs, this, [this] { ShowProgress(); });
  }

  ~SaveJob() override {
    job_.reset();  // cancelled and joined: nothing of it runs on
    delete progress_.data();
    --running_saves;
  }

 private:
  void ShowProgress() {
    if (job_->Done() || job_->Cancelled()) return;
    QWidget* owner = owner_ ? owner_.data() : ModalOwner();
    auto* progress = new QProgressDialog(
        QStringLiteral("Saving %1...").arg(QFileInfo(QFile::decodeName(path_.c_str())).fileName()),
        QStringLiteral("Cancel"), 0, picture_.levels.height, owner);
    progress_ = progress;
    progress->setObjectName(QStringLiteral("saveProgress"));
    progress->setWindowTitle(QStringLiteral("Saving"));
    // Above the previews, which stay on top, and modal to nothing.
    progress->setWindowModality(Qt::NonModal);
    progress->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setMinimumDuration(0);
    progress->setValue(int(job_->RowsDone()));
    // Cancel, Escape and closing the window all cancel.
    connect(progress, &QProgressDialog::canceled, this, &SaveJob::CancelByUser);
    connect(progress, &QDialog::rejected, this, &SaveJob::CancelByUser);
    progress->show();
    progress->activateWindow();
    auto* step = new QTimer(progress);
    connect(step, &QTimer::timeout, progress,
            [this, progress] { progress->setValue(int(job_->RowsDone())); });
    step->start(kProgressStepMs);
  }

  void CancelByUser() {
    job_->Cancel();
    // Only hidden: the job lives on until the work has seen the flag and Finish runs.
    if (progress_) progress_->hide();
  }

  // From the loop, once the work has returned.
  void Finish() {
    if (progress_) progress_->deleteLater();
    picture_.copy.reset();  // on this thread, where the picture's memory is shared
    const SaveResult result = result_;
    deleteLater();
    if (result.cancelled || !result.error) return;
    ModalOwnerFor owner(owner_);
    CallProgram([&] {
      throw Exception("Cannot save file " + path_ + ": " + SystemErrorText(result.error));
    });
  }

  QPointer<QWidget> owner_;
  PictureAtRequest picture_;
  const std::string path_;
  SaveResult result_;
  std::unique_ptr<OutJob> job_;  // after what its work writes: it goes first
  QPointer<QProgressDialog> progress_;
};

// The saves' owner, which the application destroys (cancelling them) as it goes.
QObject* Saves() {
  // Becomes null when the application destroys the object, so a later application gets a new one.
  static QPointer<QObject> saves;
  if (!saves) saves = new QObject(QCoreApplication::instance());
  return saves;
}

}  // namespace

void StartSave(QWidget* owner, PictureAtRequest picture, std::string path) {
  new SaveJob(Saves(), owner, std::move(picture), std::move(path));
}

int RunningSaves() { return running_saves; }

FileCalls SetSaveFileCalls(FileCalls calls) {
  std::swap(calls, SaveFileCalls());
  return calls;
}
