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

// ConvertVideo and ConvertAudio write into a new file beside the output and put it in
// the output's place only when it is complete; after a failure or a cancel they have
// removed it again, and a file that was at the output's name is untouched.
//
// One whole conversion for every caller that is not the window (benchmarks, tests,
// soak runs): the converter of request->inputKind, after a failure or a cancel its
// cleanup once. The outcome stays in the request: errorFlag and errorText as the
// converter left them, cancelRequested as the caller set it. The audio layer must be
// set up (InitAudio). True when the output is complete.
bool CVT_runConversion(const std::string &input, const std::string &output, CVT_Request *request);

// The input kind of a file name by its extension, in any letter case ("CLIP.AVI" is
// an AVI); false for a name the program does not convert.
bool CVT_inputKindOfName(const std::string &path, int *kind);
