// libquicktime is not ours and not robust: some hostile files that pass our atom check
// still crash or hang it while it opens them. The probe lets a child process open the
// file first, with the converter's first queries and reads, so such a file is refused
// instead of taking the program down.
#pragma once

#include <string>

// True when a child process opened the file with libquicktime, read its track
// properties and its first frames and sound, and ended normally (a file that
// libquicktime merely refuses to open also counts: the caller's own open then fails).
// False when the child crashed, hung past the time limit or could not be started.
bool CVT_movProbe(const char *path, std::string *why = nullptr);

// The queries and reads the probe makes, also used by the fuzz target.
struct quicktime_s;
void CVT_movProbeReads(struct quicktime_s *file);
