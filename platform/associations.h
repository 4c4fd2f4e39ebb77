// File associations of the desktop: the program that opens files of a type, from the
// freedesktop shared MIME database and the mimeapps.list / desktop entry files found
// through the XDG_* folders of the environment.
#pragma once

#include <string>
#include <vector>

// The MIME type of an extension with its leading point (".pdf"), from the globs of the
// shared MIME database; empty when none is known.
std::string PLT_mimeTypeOfExtension(const std::string &extension);

// The Exec line of the default application's desktop entry for a MIME type; empty when
// no installed application is associated with it.
std::string PLT_defaultAppExec(const std::string &mimeType);

// An absolute path to an executable file: program itself when it holds a slash (it
// must then be absolute), otherwise found through PATH; empty when there is none.
std::string PLT_findProgram(const std::string &program);

// The command that opens a page or file with the application of an Exec line: the
// program's absolute path, then the arguments it needs before the page or file. An
// "env" prefix is skipped; "flatpak run" keeps the words that name the application; a
// shell line gives the desktop's opener (xdg-open). Empty when there is no program.
std::vector<std::string> PLT_execCommand(const std::string &exec);

// The desktop's own opener, xdg-open, found through PATH; empty when it is not there.
std::vector<std::string> PLT_openerCommand();

// The program of PLT_execCommand alone; empty when there is none.
std::string PLT_execProgram(const std::string &exec);

// PLT_execCommand for the default application of files of extension; empty when none.
std::vector<std::string> PLT_findDefaultCommand(const std::string &extension);
