// Path texts and the file system's bytes. Names are UTF-8 on the disk whatever the
// process locale; bytes that are no UTF-8 pass through unchanged both ways, so every
// name found on the disk can be opened again.
#pragma once

#include <wx/string.h>

#include <string>

// The conversion behind PathBytes and PathText, for the toolkit's own file functions.
wxMBConv &PathConversion();

std::string PathBytes(const wxString &path);
wxString PathText(const std::string &bytes);

bool IsRegularFile(const std::string &path);
bool IsFolder(const std::string &path);

// True when both paths name one file: equal texts, or both exist and are one file on
// the disk (the same inode through links, "." and "..", or the same directory entry
// found by another letter case on a file system that ignores it).
bool IsSameFile(const std::string &a, const std::string &b);
