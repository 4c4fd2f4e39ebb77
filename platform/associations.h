// File associations of the desktop: the program that opens files of a type, from the
// freedesktop shared MIME database and the mimeapps.list / desktop entry files found
// through the XDG_* folders of the environment.
#pragma once

#include <string>

// The MIME type of an extension with its leading point (".pdf"), from the globs of the
// shared MIME database; empty when none is known.
std::string PLT_mimeTypeOfExtension(const std::string &extension);

// The Exec line of the default application's desktop entry for a MIME type; empty when
// no installed application is associated with it.
std::string PLT_defaultAppExec(const std::string &mimeType);

// The program of an Exec line: its first word, unquoted and without field codes, as an
// absolute path to an executable file (searched through PATH when it holds no slash);
// empty when there is none.
std::string PLT_execProgram(const std::string &exec);

// The absolute path of the default program for files of extension; empty when none.
std::string PLT_findDefaultProgram(const std::string &extension);
