#include "app/CellForm.h"
#include "app/SessionOptions.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace {

// Whether the command line only asks for the help or the version, which need
// no display: those are answered before any connection to one is made.
bool OnlyAsksForText(int argc, char* argv[]) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "-h" || argument == "--help" || argument == "-?" || argument == "--help-all" ||
        argument == "-v" || argument == "--version")
      return true;
  }
  return false;
}

// Whether Qt is told where to show the window: a display or a platform in the
// environment or on the command line. Without one Qt has nothing to connect to.
bool DisplayNamed(int argc, char* argv[]) {
  for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return true;
  }
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // Qt takes its own options with one dash or two.
    if (argument.starts_with("--")) argument.remove_prefix(1);
    if (argument == "-platform" || argument == "-display") return true;
  }
  return false;
}

int RefuseUsage(const std::string& message) {
  std::fprintf(stderr, "vicsek-szalay: %s\nTry 'vicsek-szalay --help' for more information.\n",
               message.c_str());
  return 2;
}

// Reads the command line of the running application into options. Returns
// the status to end with where the program ends here: 0 after the help or the
// version, 2 after bad usage.
std::optional<int> ReadCommandLine(SessionOptions& options) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Opens the window of the Vicsek-Szalay aggregation model: agents walk at random on a "
                     "135 x 135 field that wraps around at its edges, and cells whose neighbourhood holds "
                     "more agents than the threshold join the aggregate."));
  parser.addHelpOption();
  parser.addVersionOption();
  AddSessionOptions(parser);
  const QStringList arguments = QCoreApplication::arguments();
  if (!parser.parse(arguments)) return RefuseUsage(parser.errorText().toStdString());
  // The command line is good to Qt's parser, so this only answers --help,
  // --help-all and --version, and ends the program there if it does.
  parser.process(arguments);
  try {
    options = ReadSessionOptions(parser);
  } catch (const std::invalid_argument& error) {
    return RefuseUsage(error.what());
  }
  return std::nullopt;
}

QtMessageHandler qtMessages = nullptr;

// Qt ends the program with an abort when its platform cannot start, such as
// when the display cannot be reached; that is a failure of the run, not of
// the program, so it ends with Qt's message and status 1 instead.
void EndOnFatal(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (qtMessages)
    qtMessages(type, context, message);
  else
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
  if (type == QtFatalMsg) {
    std::fflush(stderr);
    std::_Exit(1);
  }
}

} // namespace

int main(int argc, char* argv[]) {
  // Where the save dialogs' folders are remembered.
  QCoreApplication::setOrganizationName(QStringLiteral("vicsek-szalay"));
  QCoreApplication::setApplicationVersion(QStringLiteral(VSM_VERSION));
  SessionOptions options;
  // Qt connects to the display as the application is made. Where the command
  // line needs no window, or no display is named, it is read first with an
  // application that connects to nothing, so that the help, the version and
  // bad usage are answered with a display or without.
  if (OnlyAsksForText(argc, argv) || !DisplayNamed(argc, argv)) {
    const QCoreApplication reader(argc, argv);
    if (const auto status = ReadCommandLine(options)) return *status;
  }

  qtMessages = qInstallMessageHandler(EndOnFatal);
  const QApplication application(argc, argv);
  qInstallMessageHandler(qtMessages);
  // Read here (again, where it was read above) once Qt has taken its own
  // options, such as -platform or -style, out of the arguments.
  if (const auto status = ReadCommandLine(options)) return *status;

  TForm1 Form1(nullptr, options);
  Form1.show();
  return QApplication::exec();
}
