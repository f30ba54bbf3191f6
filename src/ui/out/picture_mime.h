// The gray picture offered to other programs, through the clipboard or a
// drag: its PNG bytes, encoded on a thread of its own from the moment the
// offer is made, and then its levels as an image, which Qt converts on
// request to the other image types it offers. A paste waits for the PNG only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QMimeData>
#include <memory>
#include <string>

#include "ui/out/growing_bytes.h"
#include "ui/out/out_job.h"

class PictureMimeData final : public QMimeData {
 public:
  // Starts the encode at once. With a `drop_file`, the PNG is also written
  // there (the folder must exist) and offered as text/uri-list.
  explicit PictureMimeData(PictureAtRequest picture, std::string drop_file = {});
  // Cancels the work still running and waits for it; an encode whose bytes
  // someone else holds (a paste under way) runs to its end first.
  ~PictureMimeData() override;

  QStringList formats() const override;
  bool hasFormat(const QString& mime_type) const override;

  // The PNG file's bytes, waiting for the encode if it still runs; empty
  // when it failed.
  QByteArray Png() const;
  // The PNG file's bytes as the encode makes them, for a paste served
  // before it ends; they live as long as someone holds them. Called and
  // let go on the GUI thread.
  std::shared_ptr<const GrowingBytes> PngBytes() const;
  // The levels as a Grayscale8 image, waiting for the encode and the copy of
  // the levels; null when either failed.
  QImage Levels() const;

 protected:
  QVariant retrieveData(const QString& mime_type, QMetaType type) const override;

 private:
  struct Encoded;
  // On this (the GUI) thread, each waiting for its work first: the PNG into
  // Qt's type, then the copy of the levels started; the levels into an image
  // and the picture let go.
  void CollectPng() const;
  void StartLevels() const;
  void CollectLevels() const;

  mutable PictureAtRequest picture_;
  const std::string drop_file_;
  const std::unique_ptr<Encoded> encoded_;  // written by the work alone until it is done
  // After what their work writes: they go first.
  std::unique_ptr<OutJob> png_job_;
  mutable std::unique_ptr<OutJob> levels_job_;
  mutable bool png_collected_ = false;
  mutable bool levels_collected_ = false;
  mutable QByteArray png_;
  mutable QImage levels_;
  mutable bool file_written_ = false;
};
