// The gray picture offered to other programs, through the clipboard or a
// drag: its PNG bytes, encoded on a thread of its own from the moment the
// offer is made, and then its levels as an image, which Qt converts on
// request to the other image types it offers. A paste waits for the PNG only.
// The plane is a FreshArray of 4-byte aligned rows (GrayRowStride), faulted
// in on the job's thread. Once the job is over the picture copy goes: what
// the clipboard holds is the plane and the PNG's bytes. The copy and drag
// commands run under ModalOwnerFor their window, so a refusal's box is that
// window's and the clipboard keeps what it had.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "graphics/write_outcome.h"
#include "ui/export/growing_bytes.h"
#include "ui/export/out_job.h"

// The offer itself: the picture's copy and the one job that makes, in turn,
// the PNG (and the drop file) and the levels' plane. Lives on the GUI thread
// for as long as anyone holds it or its PNG bytes (PngBytes): a paste still
// taking them keeps the encode going when the mime data is replaced.
class PictureOffer : public std::enable_shared_from_this<PictureOffer> {
 public:
  // Weighs what it will hold against the memory budget: throws EOSError
  // (CheckOfferBudget) when refused, having started nothing. Then starts the
  // encode; with a `drop_file` the PNG is also written there (its folder is
  // made) and offered as a file.
  static std::shared_ptr<PictureOffer> Start(PictureAtRequest picture, std::string drop_file);
  // Only through Start.
  PictureOffer(PictureAtRequest picture, std::string drop_file);
  // Cancels the job still running and waits for it to return.
  ~PictureOffer();
  PictureOffer(const PictureOffer&) = delete;
  PictureOffer& operator=(const PictureOffer&) = delete;

  // How the PNG's writing ended, as the GUI thread last collected it: empty
  // while the job runs or its end is not yet collected; kWritten once the
  // PNG (and the file, where asked) is made, and the plane where memory
  // allowed; any other, and nothing is offered.
  std::optional<WriteOutcome> PngOutcome() const { return png_outcome_; }
  // The PNG file's bytes, waiting for them; empty when they failed.
  QByteArray Png() const;
  // The PNG file's bytes as the encode makes them, for a paste served
  // before it ends; while held they keep this offer. Called and let go on
  // the GUI thread.
  std::shared_ptr<const GrowingBytes> PngBytes() const;
  // The levels as a Grayscale8 image, waiting for the job; null when the
  // PNG or the plane failed.
  QImage Levels();
  // Whether the drop file was written, waiting for it.
  bool FileWritten() const;
  // The plane is wanted by no one any more (the mime data is gone): a job
  // still running skips it.
  void DropLevels();

 private:
  // What the job leaves. QImage wants 4-byte aligned rows.
  struct Made;
  // What the job shares while it runs: the bytes that pastes read, and
  // whether the plane is still wanted.
  struct Shared {
    std::shared_ptr<GrowingBytes> png = std::make_shared<GrowingBytes>();
    std::atomic<bool> file_written{false};  // set before the PNG's part is marked done
    std::atomic<bool> levels_wanted{true};
  };
  void Collect(Made made);

  const std::string drop_file_;
  const std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::optional<WriteOutcome> png_outcome_;
  QImage levels_;
  std::unique_ptr<OutJob<Made>> job_;
};

class PictureMimeData final : public QMimeData {
 public:
  // Starts the offer (PictureOffer::Start: it may throw, refused by the
  // memory budget). With a `drop_file`, also offered as text/uri-list.
  explicit PictureMimeData(PictureAtRequest picture, std::string drop_file = {});
  // Never waits: an encode whose bytes a paste holds runs on in the offer.
  ~PictureMimeData() override;

  QStringList formats() const override;
  bool hasFormat(const QString& mime_type) const override;

  QByteArray Png() const { return offer_->Png(); }
  std::shared_ptr<const GrowingBytes> PngBytes() const { return offer_->PngBytes(); }
  QImage Levels() const { return offer_->Levels(); }
  const PictureOffer& Offer() const { return *offer_; }

 protected:
  QVariant retrieveData(const QString& mime_type, QMetaType type) const override;

 private:
  const std::shared_ptr<PictureOffer> offer_;
  const std::string drop_file_;
};
