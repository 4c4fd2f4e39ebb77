// The tests' handles on one engine request: a request filled as the Convert handler
// fills it, and a recorder of its progress reports that can ask for a cancel.
#pragma once

#include "engine/request.h"

#include <cstdio>
#include <string>
#include <vector>

namespace kvtest {

// Records every progress report; can ask for a cancel at a given percent.
class ProgressRecorder : public coCallbackTarget {
public:
    explicit ProgressRecorder(CVT_Request *request) : request_(request)
    {
        request->progress.target = this;
        request->progress.method = static_cast<coCallback::Method>(&ProgressRecorder::Report);
    }
    void Report(int percent)
    {
        reports.push_back(percent);
        if (cancelAt >= 0 && percent >= cancelAt)
            request_->cancelRequested = 1;
    }
    std::vector<int> reports;
    int cancelAt = -1;

private:
    CVT_Request *request_;
};

// A fresh video request for input and output, as the Convert handler fills it.
inline void fillRequest(CVT_Request *request, int kind, const std::string &output, int quality = 90)
{
    request->quality = quality;
    request->progressStep = 10;
    request->inputKind = kind;
    std::snprintf(request->outputPath, sizeof request->outputPath, "%s", output.c_str());
}

} // namespace kvtest
