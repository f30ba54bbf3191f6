#include "ui/export/save_job.h"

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
#include "graphics/gray_formats.h"
#include "ui/base/program_calls.h"
#include "ui/base/qt_glue.h"
#include "ui/dialogs/modal_layer.h"

namespace {

// How long a save runs before its progress window shows.
constexpr int kProgressAfterMs = 500;
constexpr int kProgressStepMs = 100;

FileCalls& SaveFileCalls() {
  static FileCalls calls = FileCalls::System();
  return calls;
}

int running_saves = 0;

// What the save's thread hands the GUI thread: how the file's writing
// ended (the file's own opening and commit count as its sink), and what a
// failure is worded by.
struct SaveOutcome {
  WriteOutcome written = WriteOutcome::kSinkFailed;
  ErrorReason reason = ErrorReason::kSystemRefused;
  int error = 0;  // errno of the call that failed, where one did

  bool Failed() const {
    return written != WriteOutcome::kWritten && written != WriteOutcome::kCancelled;
  }
  static SaveOutcome Saved() { return {WriteOutcome::kWritten}; }
  static SaveOutcome Cancelled() { return {WriteOutcome::kCancelled}; }
  static SaveOutcome FailedBy(WriteOutcome written, ErrorReason reason, int error = 0) {
    return {written, reason, error};
  }
  static SaveOutcome FailedWith(int error) {
    return FailedBy(WriteOutcome::kSinkFailed, SaveReasonOf(error), error);
  }
};

SaveOutcome Save(const GrayLevels& levels, const std::string& path, const GrayFormat& format,
                 const FileCalls& calls, const OutProgress& progress) {
  ReplacingFile file(path, calls);
  if (!file.Open()) return SaveOutcome::FailedWith(file.Error());
  const PngSink sink = [&file, &progress](const std::uint8_t* data, std::size_t size) {
    return !progress.Cancelled() && file.Write(data, size);
  };
  const WriteOutcome outcome = format.Write(levels, sink, progress.ForWriter());
  // The temporary file goes with `file` unless committed.
  if (progress.Cancelled()) return SaveOutcome::Cancelled();
  switch (outcome) {
    case WriteOutcome::kWritten:
      return file.Commit() ? SaveOutcome::Saved() : SaveOutcome::FailedWith(file.Error());
    case WriteOutcome::kSinkFailed:
      return SaveOutcome::FailedWith(file.Error() ? file.Error() : EIO);
    case WriteOutcome::kCancelled:
      return SaveOutcome::Cancelled();
    case WriteOutcome::kNoMemory:
      return SaveOutcome::FailedBy(outcome, ErrorReason::kNoMemory);
    case WriteOutcome::kTooLarge:
      return SaveOutcome::FailedBy(outcome, ErrorReason::kTooLargeForFormat);
    case WriteOutcome::kEmpty:
      break;
  }
  // No empty picture comes here.
  return SaveOutcome::FailedBy(WriteOutcome::kEmpty, SaveReasonOf(EINVAL), EINVAL);
}

// The failure's words, on the GUI thread.
[[noreturn]] void FailSave(const std::string& path, const GrayFormat& format,
                           const GrayLevels& levels, const SaveOutcome& outcome) {
  const std::string picture = PixelSizeText(levels.width, levels.height);
  switch (outcome.reason) {
    case ErrorReason::kTooLargeForFormat:
      FailSaving(path, outcome.reason, outcome.error, {picture, format.name, format.holds});
    case ErrorReason::kNoMemory:
      FailSaving(path, outcome.reason, outcome.error, {"saving a picture of " + picture});
    case ErrorReason::kSystemRefused:
      FailSaving(path, outcome.reason, outcome.error, {SystemErrorText(outcome.error)});
    default:
      FailSaving(path, outcome.reason, outcome.error);
  }
}

class SaveJob final : public QObject {
 public:
  SaveJob(QObject* parent, QWidget* owner, PictureAtRequest picture, std::string path)
      : QObject(parent), owner_(owner), path_(std::move(path)), format_(GrayFormatFor(path_)) {
    ++running_saves;
    job_ = std::make_unique<OutJob<SaveOutcome>>(
        std::move(picture),
        [path = path_, format = &format_, calls = SaveFileCalls()](
            const GrayLevels& levels, const OutProgress& progress) noexcept {
          try {
            return Save(levels, path, *format, calls, progress);
          } catch (...) {  // only memory for a name or a buffer can run out here
            return SaveOutcome::FailedBy(WriteOutcome::kNoMemory, ErrorReason::kNoMemory);
          }
        },
        [this](SaveOutcome outcome) { Finish(outcome); });
    QTimer::singleShot(kProgressAfterMs, this, [this] { ShowProgress(); });
  }

  ~SaveJob() override {
    delete progress_.data();
    --running_saves;
  }

 private:
  void ShowProgress() {
    if (job_->Done() || job_->Cancelled()) return;
    QWidget* owner = owner_ ? owner_.data() : ModalOwner();
    auto* progress = new QProgressDialog(
        QStringLiteral("Saving %1...").arg(QFileInfo(QFile::decodeName(path_.c_str())).fileName()),
        QStringLiteral("Cancel"), 0, job_->Levels().height, owner);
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
    if (progress_) progress_->hide();
  }

  // From the loop, once the work has returned and the copy is let go.
  void Finish(const SaveOutcome& outcome) {
    if (progress_) progress_->deleteLater();
    deleteLater();
    if (!outcome.Failed()) return;
    ModalOwnerFor owner(owner_);
    CallProgram([&] { FailSave(path_, format_, job_->Levels(), outcome); });
  }

  QPointer<QWidget> owner_;
  const std::string path_;
  const GrayFormat& format_;
  std::unique_ptr<OutJob<SaveOutcome>> job_;
  QPointer<QProgressDialog> progress_;
};

// The saves' owner, which the application destroys (cancelling them) as it goes.
QObject* Saves() {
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
