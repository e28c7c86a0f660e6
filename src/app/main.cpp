// zarvo-launcher: updates itself and the game, signs the player in and starts the game.
#include <QtQml/qqmlextensionplugin.h>

#include "app/startup.h"

Q_IMPORT_QML_PLUGIN(ZarvoPlugin)

// ZARVO_CONTENT_PUBLIC_KEY comes from the build (CMake's cache variable of that name).
int main(int argc, char** argv) { run_launcher(argc, argv, ZARVO_CONTENT_PUBLIC_KEY); }
