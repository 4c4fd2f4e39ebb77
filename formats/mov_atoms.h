// A bounded walk over the atoms of a MOV file: what the movie header says of each track
// (the values the QuickTime reading calls hand out as the file states them), and a bound
// on what a hostile file may make its reader hold. Sizes and counts read from the file
// are untrusted: every atom must lie in its parent, every table in its atom, and no track
// may claim more samples than the file could hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One track of the movie atom, in the order of the file.
struct MOV_Track {
    char handler[5] = {};      // media handler: "vide", "soun", ...
    char code[5] = {};         // four-character code of its first sample description
    uint32_t timescale = 0;    // media time units per second
    uint32_t firstDuration = 0; // of the first sample run of the time-to-sample table; 0 when none
    bool constantDuration = false; // the time-to-sample table has one run
    uint64_t samples = 0;      // the runs' sample counts added up
    uint32_t sizes = 0;        // samples the sample size table counts
    uint32_t channels = 0, bits = 0, rate = 0; // sound: from the first description (whole Hz)
};

struct MOV_Movie {
    std::vector<MOV_Track> tracks;
    bool fragmented = false;   // movie fragments follow (their samples are not in the tables)
};

// Reads the movie atom of the file at path. False when the file is no MOV file or its
// atoms do not hold together; *why (when given) then says what was wrong, for the log.
bool MOV_readMovie(const char *path, MOV_Movie *movie, std::string *why = nullptr);
