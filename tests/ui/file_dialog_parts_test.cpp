// The parts of Qt's file dialog that Qt gives no public way to: the open
// dialog finds its name box and Open button by the object names Qt uses, and
// this fails the day Qt renames them.
#include <QDialogButtonBox>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "ui/dialogs/open_file_dialog.h"
#include "ui_fixture.h"

namespace {

TEST(FileDialogParts, TheOpenDialogFindsQtsNameBoxAndOpenButtonByName) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("holiday.bmp"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();

  // The dialog the open command shows, with the options it sets.
  OpenFileDialog dialog(nullptr, QStringLiteral("Open"));
  ASSERT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
  ASSERT_EQ(dialog.acceptMode(), QFileDialog::AcceptOpen);
  const FileDialogParts parts = FindFileDialogParts(dialog);
  ASSERT_NE(parts.name, nullptr) << "Qt's file dialog has no QLineEdit named fileNameEdit";
  ASSERT_NE(parts.open, nullptr)
      << "Qt's file dialog has no QDialogButtonBox named buttonBox with an Open button";
  EXPECT_EQ(parts.name, dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")));

  // They are the ones the user meets: the name box shows the selected file's
  // name, and the button confirms what it names.
  dialog.selectFile(path);
  EXPECT_EQ(parts.name->text(), QStringLiteral("holiday.bmp"));
  parts.open->click();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.Chosen(), path);
}

}  // namespace
