/*
 * Turns the program's arguments into a CommandLine and picks the Qt platform plug-in, with no
 * QCoreApplication needed. ParseCommandLine registers the options, parses, then tests for help,
 * version, a surplus of files and bad values in that order, and the first match decides the
 * result. Nothing is printed and nothing exits here: the text to print travels back in the result.
 */
#include "app/command_line.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "app/gray_methods.h"

namespace {

const char* const kVersion = GRAYPEEL_VERSION;

// The methods' names, one a line with what each is for, for --help.
QString MethodList() {
  QString list = QStringLiteral("\nGray methods (--algorithm NAME; the menu Algorithm):\n");
  // The -13 pads each short name on the right to 13 columns, the length of cie-lightness, so the
  // purposes line up.
  for (const GrayMethod& method : GrayMethods())
    list += QStringLiteral("  %1  %2\n")
                .arg(QString::fromUtf8(method.short_name), -13)
                .arg(QString::fromUtf8(method.purpose));
  return list;
}

std::string Usage() {
  return "Usage: graypeel [--help] [--version] [-platform NAME] [--algorithm NAME] [FILE]\n"
         "Try 'graypeel --help' for more.\n";
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  QStringList arguments;
  // Decoded as file names, to match the encodeName that turns FILE back into bytes below.
  for (const std::string& arg : args) arguments << QFile::decodeName(arg.c_str());
  // The parser skips the first entry as the program's name, so an empty list gets one.
  if (arguments.isEmpty()) arguments << QStringLiteral("graypeel");

  QCommandLineParser parser;
  // "-platform" is one option, as Qt's own programs spell it.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  parser.setApplicationDescription(
      QStringLiteral(
          "Shows a BMP picture beside its gray version. FILE, if given, opens at start as "
          "Open > *.Bmp would open it.\n") +
      MethodList());
  // Not addHelpOption: its --help-all lists Qt's own options, which are not ours.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Displays this help."));
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  const QCommandLineOption platform(
      QStringLiteral("platform"),
      QStringLiteral("The Qt platform plug-in to run on (xcb, wayland, offscreen, ...)."),
      QStringLiteral("name"));
  parser.addOption(platform);
  const QCommandLineOption algorithm(
      QStringLiteral("algorithm"),
      QStringLiteral("How the gray is made at start: one of the gray methods listed above "
                     "(default gray)."),
      QStringLiteral("name"));
  parser.addOption(algorithm);
  parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("The BMP picture to open."),
                               QStringLiteral("[FILE]"));

  CommandLine line;
  // Fills the shared result and returns a copy, so a failed check can leave in one statement.
  const auto fail = [&line](const QString& why) {
    line.action = CommandLine::Action::Fail;
    line.text = "graypeel: " + why.toStdString() + "\n" + Usage();
    return line;
  };
  // parse, unlike process, reports an error instead of ending the program. It comes before the
  // help test, so --help beside an unknown option fails.
  if (!parser.parse(arguments)) return fail(parser.errorText());
  if (parser.isSet(help)) {
    line.action = CommandLine::Action::Help;
    // Without a QCoreApplication the parser has no name for the program.
    line.text = parser.helpText()
                    .replace(QStringLiteral("<executable_name>"), QStringLiteral("graypeel"))
                    .toStdString();
    return line;
  }
  if (parser.isSet(version)) {
    line.action = CommandLine::Action::Version;
    line.text = std::string("graypeel ") + kVersion + "\n";
    return line;
  }
  const QStringList files = parser.positionalArguments();
  if (files.size() > 1) return fail(QStringLiteral("one file at most, %1 given").arg(files.size()));
  // --platform= with no value counts as set; it is refused because an empty platform means not
  // given.
  if (parser.isSet(platform)) {
    line.platform = parser.value(platform).toStdString();
    if (line.platform.empty()) return fail(QStringLiteral("-platform needs a name"));
  }
  if (parser.isSet(algorithm)) {
    const QString name = parser.value(algorithm);
    // The index is the method's place in GrayMethods(): luma gives 1, an unknown name -1.
    line.gray_method = FindGrayMethod(name.toStdString());
    if (line.gray_method < 0) {
      QStringList names;
      for (const GrayMethod& method : GrayMethods()) names << QString::fromUtf8(method.short_name);
      return fail(QStringLiteral("unknown gray method '%1' for --algorithm; one of: %2")
                      .arg(name, names.join(QStringLiteral(", "))));
    }
  }
  if (!files.isEmpty()) {
    if (files[0].isEmpty()) return fail(QStringLiteral("the file name is empty"));
    // Works on the path's text, so the file need not exist: from /home, a/../b.bmp becomes
    // /home/b.bmp.
    line.file =
        QFile::encodeName(QDir::cleanPath(QFileInfo(files[0]).absoluteFilePath())).toStdString();
  }
  return line;
}

std::string ChoosePlatform(const std::string& option, const char* qt_qpa_platform,
                           const char* wayland_display, const char* display) {
  if (!option.empty()) return option;
  const auto set = [](const char* value) { return value && *value; };
  if (set(qt_qpa_platform)) return {};
  // With wayland-0 and :0 set this gives xcb; with either one unset or empty, Qt chooses.
  if (set(wayland_display) && set(display)) return "xcb";
  return {};
}
