// libquicktime is not ours and not robust: some hostile files that pass our atom check
// still crash or hang it while it opens them. The probe lets a separate small program,
// kelvore-movprobe, open the file first with the converter's first queries and reads,
// so such a file is refused instead of taking the program down.
//
// The probe program is started with posix_spawn (a fresh exec, nothing of this
// process's state runs in the child), so that locks other threads hold at that moment
// (malloc, stdio, GTK) cannot hang it. It lies beside the running executable: the
// build puts a copy beside every program of the build that converts MOV files.
#pragma once

#include <string>

// File name of the probe program beside the running executable.
constexpr const char *CVT_MOV_PROBE_PROGRAM = "kelvore-movprobe";

// Seconds the probe may take before it counts as hung and is killed.
constexpr int CVT_MOV_PROBE_SECONDS = 5;

// True when the probe program opened the file with libquicktime, read its track
// properties and its first frames and sound, and ended normally (a file that
// libquicktime merely refuses to open also counts: the caller's own open then fails).
// False when the probe crashed, hung past the time limit or could not be started;
// *why then says which.
bool CVT_movProbe(const char *path, std::string *why = nullptr);

// Full path of the probe program: the folder of /proc/self/exe and
// CVT_MOV_PROBE_PROGRAM; empty when the running executable cannot be found.
const std::string &CVT_movProbeProgram();

// The queries and reads the probe makes, also used by the fuzz target.
struct quicktime_s;
void CVT_movProbeReads(struct quicktime_s *file);
