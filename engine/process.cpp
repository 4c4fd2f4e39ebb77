#include "engine/process.h"

#include "common/file_names.h"
#include "common/logger.h"
#include "engine/acm_audio.h"
#include "engine/converters.h"
#include "engine/output_file.h"

#include <cctype>

namespace {

const char *const kSameFile = "Input file is same as Output/Combine!";
const char *const kPathTooLong = "Output path is too long.";

// A converter opens its output for writing before it has read all of its input: the
// output must never be the input, however the caller spelled the two.
bool RefuseOwnInput(const std::string &input, const std::string &output, CVT_Request *request)
{
    if (!IsSameFile(input, output))
        return false;
    LOG_print(LVL_ERR, "**output is the input: %s", output.c_str());
    CVT_setError(request, kSameFile);
    return true;
}

// A converter and its cleanup, by the name its log lines give it, and the mode its
// writer creates a new output with (the AVI file library's, the WAV writer's).
struct Converter {
    int (*convert)(const char *, const char *, CVT_Request *);
    int (*cleanup)();
    const char *name;
    mode_t createMode;
};

const Converter kAvi{CVT_aviToMjpeg, CVT_aviCleanup, "AVI", 0600};
const Converter kMov{CVT_movToMjpeg, CVT_movCleanup, "MOV", 0600};
const Converter kWav{CVT_wavToWav, CVT_wavCleanup, "WAV", 0666};
const Converter kAiff{CVT_aiffToWav, CVT_aiffCleanup, "AIFF", 0666};

// AVI only for an AVI request and MOV for any other; WAV only for a WAV request.
const Converter &VideoConverter(const CVT_Request *request) { return request->inputKind == CVT_INPUT_AVI ? kAvi : kMov; }
const Converter &AudioConverter(const CVT_Request *request) { return request->inputKind == CVT_INPUT_WAV ? kWav : kAiff; }

// Converts, then runs the cleanup. A video cleanup closes the output and so writes its
// index and header: a file whose close failed is unusable and must not count as
// converted (closeCounts). An audio output is complete before its cleanup.
bool ConvertAndClean(const Converter &c, const std::string &in, const std::string &out, CVT_Request *request,
                     bool closeCounts)
{
    if (c.convert(in.c_str(), out.c_str(), request) == 0) {
        LOG_print(LVL_FLW, "could not convert %s file", c.name);
        return false;
    }
    if (c.cleanup() == 0) {
        LOG_print(LVL_INF, "could not cancel %s process", c.name);
        if (closeCounts) {
            CVT_setError(request, "Could not write to output.");
            return false;
        }
    }
    return true;
}

// The converter writes a new file beside the output, which replaces the output only
// once complete; after a failure or a cancel that file goes at once (a converter's
// held descriptor of it stays good for the cleanup) and the output is as it was.
bool Run(const Converter &c, const wxString &input, const wxString &output, CVT_Request *request, bool closeCounts)
{
    const std::string in = PathBytes(input), out = PathBytes(output);
    LOG_print(LVL_FLW, "input file: %s", in.c_str());
    LOG_print(LVL_FLW, "output file: %s", out.c_str());
    if (RefuseOwnInput(in, out, request))
        return false;
    CVT_OutputFile file;
    if (!CVT_outputBegin(&file, out, c.createMode)) {
        CVT_setError(request, kPathTooLong);
        return false;
    }
    if (ConvertAndClean(c, in, file.writePath, request, closeCounts)) {
        if (CVT_outputCommit(&file))
            return true;
        CVT_setError(request, "Could not write to output.");
    }
    CVT_outputDiscard(&file);
    return false;
}

} // namespace

bool CVT_Process::ConvertVideo(wxString input, wxString output, CVT_Request *request)
{
    return Run(VideoConverter(request), input, output, request, true);
}

bool CVT_Process::ConvertAudio(wxString input, wxString output, CVT_Request *request)
{
    return Run(AudioConverter(request), input, output, request, false);
}

void CVT_Process::CancelVideo(CVT_Request *request)
{
    LOG_print(LVL_INF, "Cancelling AVI process..");
    const Converter &c = VideoConverter(request);
    if (c.cleanup() == 0)
        LOG_print(LVL_INF, "could not cancel %s process", c.name);
}

void CVT_Process::CancelAudio(CVT_Request *request)
{
    LOG_print(LVL_INF, "Cancelling WAV process..");
    AudioConverter(request).cleanup();
}

bool CVT_Process::InitAudio()
{
    if (CVT_acmInit() != 0) {
        LOG_print(LVL_ERR, "could not init ACM");
        return false;
    }
    return true;
}

bool CVT_Process::CloseAudio()
{
    CVT_acmClose();
    return true;
}

bool CVT_runConversion(const std::string &input, const std::string &output, CVT_Request *request)
{
    CVT_Process process;
    const bool video = request->inputKind == CVT_INPUT_AVI || request->inputKind == CVT_INPUT_MOV;
    const wxString in = wxString::FromUTF8(input.c_str()), out = wxString::FromUTF8(output.c_str());
    if (video ? process.ConvertVideo(in, out, request) : process.ConvertAudio(in, out, request))
        return true;
    if (video)
        process.CancelVideo(request);
    else
        process.CancelAudio(request);
    return false;
}

bool CVT_inputKindOfName(const std::string &path, int *kind)
{
    static const struct {
        const char *extension;
        int kind;
    } kinds[] = {{"avi", CVT_INPUT_AVI}, {"mov", CVT_INPUT_MOV}, {"wav", CVT_INPUT_WAV}, {"aiff", CVT_INPUT_AIFF}};
    const size_t dot = path.find_last_of('.');
    std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
    for (char &c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto &row : kinds)
        if (extension == row.extension) {
            *kind = row.kind;
            return true;
        }
    return false;
}
