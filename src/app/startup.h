#pragma once

namespace zelt {

// The whole life of the program: sets up the application, creates the hidden
// main window with its tray icon and runs the event loop until "Fechar".
// Application-wide settings: the title "Zelt Backup", and closing the last
// window does not end the program.
void configureApplication();

int runApplication(int argc, char** argv);

}  // namespace zelt
