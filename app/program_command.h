// Stored program commands (the web browser and PDF reader settings): their text form,
// a quoted program path with optional arguments, and starting one on a page or file.
#pragma once

#include <wx/string.h>

#include <vector>

// Splits a stored command into words at blanks; a stretch in double quotes belongs to one
// word and loses its quotes. No other character is special.
std::vector<wxString> apSplitCommand(const wxString &command);

// The stored command for words (program path first): the program in double quotes, then
// each argument, quoted when it holds a blank or is empty, so that apSplitCommand gives
// the words back. False when there is no program or a word holds a double quote.
bool apJoinCommand(const std::vector<wxString> &words, wxString &command);

// Starts command (split as above) with extra as one further argument, without waiting.
// Returns false when the command holds no program word or the start failed.
bool apStartProgram(const wxString &command, const wxString &extra);
