// What the application and the conversion engine share: the request record and
// the callback holder through which the engine reports progress.
#pragma once

#include <atomic>

enum CVT_InputKind {
    CVT_INPUT_AVI = 0,
    CVT_INPUT_WAV = 1,
    CVT_INPUT_MOV = 2,
    CVT_INPUT_AIFF = 3
};

enum CVT_ProcessType {
    CVT_PROCESS_VIDEO = 0,
    CVT_PROCESS_AUDIO = 1
};

// Base of every class whose member functions a coCallback may call. A derived
// class binds with static_cast<coCallback::Method>(&Derived::Member); virtual
// members dispatch through the target's own class.
class coCallbackTarget {
public:
    virtual ~coCallbackTarget() = default;
};

class coCallback {
public:
    typedef void (coCallbackTarget::*Method)(int);

    coCallback() = default;
    virtual ~coCallback() = default;

    // Calls the bound member with value; an unbound holder logs and calls nothing.
    virtual void Invoke(int value);

    coCallbackTarget *target = nullptr;
    Method method = nullptr;
};

enum { CVT_PATH_SIZE = 256, CVT_ERROR_TEXT_SIZE = 256 };

struct CVT_Request {
    int quality = 100;
    unsigned int progressStep = 10;
    int reserved = 0;
    char outputPath[CVT_PATH_SIZE] = {};
    int outputFd = -1;
    int errorFlag = 0;
    char errorText[CVT_ERROR_TEXT_SIZE] = {};
    int inputKind = CVT_INPUT_AVI;
    coCallback progress;
    coCallback cancel;

    // Set by the main thread when the user presses Cancel; every converter tests it
    // right after each progress report below 100 percent and then stops.
    std::atomic<int> cancelRequested{0};
};

// Copies a user-facing failure text whole into the request and sets its flag.
void CVT_setError(CVT_Request *request, const char *text);

// A converter's failure in one line: sets the user's text as CVT_setError does, logs
// log at error level when there is one, and returns 0.
int CVT_fail(CVT_Request *request, const char *text, const char *log = nullptr);

// Reports percent through request->progress; true when the converter must stop
// now because a cancel was requested (never for 100 percent).
bool CVT_reportProgress(CVT_Request *request, int percent);
