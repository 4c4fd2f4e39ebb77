// The engine's single entry: picks the converter and its cleanup by the request's
// input kind, and sets up and closes the audio-decompression layer.
#pragma once

#include "engine/request.h"

#include <wx/string.h>

#include <string>

class CVT_Process {
public:
    bool ConvertVideo(wxString input, wxString output, CVT_Request *request);
    bool ConvertAudio(wxString input, wxString output, CVT_Request *request);
    void CancelVideo(CVT_Request *request);
    void CancelAudio(CVT_Request *request);
    bool InitAudio();
    bool CloseAudio();
};

// One whole conversion for every caller that is not the window (benchmarks, tests,
// soak runs): the converter of request->inputKind, after a failure or a cancel its
// cleanup once, then removal of the partial output (never of an output that is the
// input). The outcome stays in the request: errorFlag and errorText as the converter
// left them, cancelRequested as the caller set it. The audio layer must be set up
// (InitAudio). True when the output is complete.
bool CVT_runConversion(const std::string &input, const std::string &output, CVT_Request *request);

// The input kind of a file name by its extension, in any letter case ("CLIP.AVI" is
// an AVI); false for a name the program does not convert.
bool CVT_inputKindOfName(const std::string &path, int *kind);
