#pragma once

namespace zelt {

// The whole life of the program: sets up the application, creates the hidden
// main window with its tray icon and runs the event loop until "Fechar".
// Application-wide settings: the title "Zelt Backup", closing the last window
// does not end the program, Qt speaks Brazilian Portuguese.
void configureApplication();

// Qt's own texts (the buttons of message boxes, the file and folder dialogs)
// in Brazilian Portuguese like the program's, and Brazilian number and date
// forms in Qt's widgets. Looks where Qt keeps its translations, then in a
// "translations" folder beside the executable. Once per application; false
// (with a line on stderr) when no translation is found.
bool loadQtTranslation();

int runApplication(int argc, char** argv);

}  // namespace zelt
