#include "app/CellForm.h"
#include "app/SessionOptions.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <stdexcept>

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Where the save dialogs' folders are remembered.
  QApplication::setOrganizationName(QStringLiteral("vicsek-szalay"));
  QApplication::setApplicationVersion(QStringLiteral(VSM_VERSION));

  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Opens the window of the Vicsek-Szalay aggregation model: agents walk at random on a "
                     "135 x 135 field that wraps around at its edges, and cells whose neighbourhood holds "
                     "more agents than the threshold join the aggregate."));
  parser.addHelpOption();
  parser.addVersionOption();
  AddSessionOptions(parser);
  parser.process(application);
  SessionOptions options;
  try {
    options = ReadSessionOptions(parser);
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "vicsek-szalay: %s\n", error.what());
    return 2;
  }

  TForm1 Form1(nullptr, options);
  Form1.show();
  return application.exec();
}
