// A bounded walk over the atoms of a MOV file before libquicktime sees it. libquicktime
// trusts the counts and indexes it reads: a hostile file makes it allocate gigabytes or
// read through null or short tables. The walk accepts only a file whose movie header
// and sample tables hold together.
#pragma once

#include <string>

// True when the file at path has one movie atom whose tracks' sample tables are whole
// and consistent. On false, *why (when given) says what was wrong, for the log.
bool CVT_movAtomsSane(const char *path, std::string *why = nullptr);
