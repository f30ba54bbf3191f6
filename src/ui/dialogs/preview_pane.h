// The pane beside the open dialog's file list: the selected picture, scaled
// down to fit, and its size, read off the GUI thread.
#pragma once

#include <QString>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "graphics/bmp_thumbnail.h"
#include "graphics/picture_thumbnail.h"

class QLabel;

// What the pane reads pictures with, by their content: every format the
// program reads. Both run on a worker thread; tests replace them to hold a
// picture back or to count calls. A size of nullopt: only the thumbnail
// says it (a format whose size needs a decode); a thumbnail then of
// kSizeOnly says the picture is too large to preview.
struct PreviewReaders {
  std::function<std::optional<BmpSize>(const std::string& path)> size =
      [](const std::string& path) { return ReadPictureSize(path); };
  std::function<BmpThumbnail(const std::string& path, int max_side,
                             const std::atomic<bool>& cancelled)>
      thumbnail = [](const std::string& path, int max_side, const std::atomic<bool>& cancelled) {
        return ReadPictureThumbnail(path, max_side, cancelled);
      };
};
// Replaces the readers of panes made from now on; returns the old ones.
PreviewReaders SetPreviewReaders(PreviewReaders readers);

// A worker reads the size first, then the thumbnail, and leaves each in the
// pane's mailbox; the GUI thread only puts in what is there. Each selection
// is one generation: a newer one cancels the older work, and whatever of it
// still arrives is dropped.
class PicturePreview final : public QWidget {
 public:
  static constexpr int kSide = 200;

  // With the readers set at this moment.
  explicit PicturePreview(QWidget* parent);
  ~PicturePreview() override;

  // Shows `path` (nothing for an empty path or one that is not a file).
  void Show(const QString& path);

 protected:
  // A worker's wake-up: Collect.
  void customEvent(QEvent*) override;

 private:
  struct Job;
  class Mailbox;

  static void Work(const Job& job, Mailbox& mailbox, const PreviewReaders& readers) noexcept;
  // Puts in what the mailbox holds.
  void Collect();

  QLabel* picture_;
  QLabel* size_;
  const PreviewReaders readers_;
  const std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<Job> job_;
  std::uint64_t generation_ = 0;
  QString path_;
};
