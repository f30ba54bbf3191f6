// The gray picture offered to other programs, through the clipboard or a
// drag: its PNG bytes, encoded on a thread of its own from the moment the
// offer is made, and its levels as an image, which Qt converts on request
// to the other image types it offers.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <memory>
#include <string>

#include "ui/out_job.h"

class PictureMimeData final : public QMimeData {
 public:
  // Starts the encode at once. With a `drop_file`, the PNG is also written
  // there (the folder must exist) and offered as text/uri-list.
  explicit PictureMimeData(PictureAtRequest picture, std::string drop_file = {});
  // Cancels an encode still running and waits for it.
  ~PictureMimeData() override;

  QStringList formats() const override;
  bool hasFormat(const QString& mime_type) const override;

  // The PNG file's bytes, waiting for the encode if it still runs; empty
  // when it failed.
  QByteArray Png() const;
  // The levels as a Grayscale8 image, waiting likewise; null when it failed.
  QImage Levels() const;

 protected:
  QVariant retrieveData(const QString& mime_type, QMetaType type) const override;

 private:
  struct Encoded;
  // Once the encode is over: its results into Qt's types and the picture
  // let go, on this (the GUI) thread. Waits for the encode first.
  void Collect() const;

  mutable PictureAtRequest picture_;
  const std::string drop_file_;
  const std::unique_ptr<Encoded> encoded_;  // written by the encode alone until it is done
  std::unique_ptr<OutJob> job_;             // after what its work writes: it goes first
  mutable bool collected_ = false;
  mutable QByteArray png_;
  mutable QImage levels_;
  mutable bool file_written_ = false;
};
