/*
 * Starts the window from the command line. The arguments first decide which kind of application
 * object is made, then go through the parser, and the values are checked before the form is built,
 * so a bad one ends the program with code 2 and no window.
 */
#include "app/CellForm.h"
#include "app/SessionOptions.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>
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

} // namespace

int main(int argc, char* argv[]) {
  const std::unique_ptr<QCoreApplication> application = OnlyAsksForText(argc, argv)
                                                            ? std::make_unique<QCoreApplication>(argc, argv)
                                                            : std::make_unique<QApplication>(argc, argv);
  // Where the save dialogs' folders are remembered.
  QCoreApplication::setOrganizationName(QStringLiteral("vicsek-szalay"));
  // Must be set before the parser runs, which prints it for --version.
  QCoreApplication::setApplicationVersion(QStringLiteral(VSM_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Opens the window of the Vicsek-Szalay aggregation model: agents walk at random on a "
                     "135 x 135 field that wraps around at its edges, and cells whose neighbourhood holds "
                     "more agents than the threshold join the aggregate."));
  parser.addHelpOption();
  parser.addVersionOption();
  AddSessionOptions(parser);
  // Prints the help, the version or a parse error and exits by itself, so what follows runs only
  // for a command line it accepted.
  parser.process(*application);
  SessionOptions options;
  try {
    options = ReadSessionOptions(parser);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "vicsek-szalay: %s\n", error.what());
    return 2;
  }

  // Declared after the application object and therefore destroyed before it, as Qt requires of
  // widgets.
  TForm1 Form1(nullptr, options);
  Form1.show();
  return QApplication::exec();
}
