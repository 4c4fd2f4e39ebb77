// Where a conversion writes: a new file beside the output, under a hidden name of our
// own, that takes the output's name only once the conversion is complete and on the
// disk. A failed, cancelled or killed conversion so never touches a file that was at
// the output's name; the worst a kill leaves is one new file under our name.
#pragma once

#include <sys/types.h>

#include <string>

// The end of every new file's name: ".NAME.XXXXXX" then this.
extern const char *const CVT_PARTIAL_SUFFIX;

struct CVT_OutputFile {
    std::string target;    // the file the output's name leads to (a link's own file)
    std::string partial;   // the new file beside target; empty when written directly
    std::string writePath; // what the converter opens and writes
    bool replaces = false; // a regular file is at target: its mode and owner carry over
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

// True when the new file for output can be named beside it: its name within the
// folder's name limit and its path within the system's.
bool CVT_outputFits(const std::string &output);

// Makes the new file for output, created as the converter would create a new output
// (createMode before the umask), and says in file->writePath what the converter must
// write. False, with nothing made, when the new file's path would not fit.
bool CVT_outputBegin(CVT_OutputFile *file, const std::string &output, mode_t createMode);

// After the converter and its cleanup succeeded: the new file flushed to the disk,
// given the replaced file's mode, renamed over the output, the folder flushed. False,
// with the new file removed, when it cannot be flushed or renamed.
bool CVT_outputCommit(CVT_OutputFile *file);

// After a failure or a cancel: removes the new file, and only that. An open descriptor
// of it (a converter's held output) still works until its cleanup closes it.
void CVT_outputDiscard(CVT_OutputFile *file);
