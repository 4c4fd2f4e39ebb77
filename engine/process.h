// The engine's single entry: picks the converter and its cleanup by the request's
// input kind, and sets up and closes the audio-decompression layer.
#pragma once

#include "engine/request.h"

#include <wx/string.h>

class CVT_Process {
public:
    bool ConvertVideo(wxString input, wxString output, CVT_Request *request);
    bool ConvertAudio(wxString input, wxString output, CVT_Request *request);
    void CancelVideo(CVT_Request *request);
    void CancelAudio(CVT_Request *request);
    bool InitAudio();
    bool CloseAudio();
};
