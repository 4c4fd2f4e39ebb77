#include "engine/process.h"

#include "common/file_names.h"
#include "common/logger.h"
#include "engine/acm_audio.h"
#include "engine/converters.h"

#include <cctype>
#include <cstdio>

namespace {

const char *const kSameFile = "Input file is same as Output/Combine!";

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

} // namespace

bool CVT_Process::ConvertVideo(wxString input, wxString output, CVT_Request *request)
{
    const std::string in = PathBytes(input), out = PathBytes(output);
    const char *inPath = in.c_str();
    const char *outPath = out.c_str();
    LOG_print(LVL_FLW, "input file: %s", inPath);
    LOG_print(LVL_FLW, "output file: %s", outPath);
    if (RefuseOwnInput(in, out, request))
        return false;

    const bool avi = request->inputKind == CVT_INPUT_AVI;
    const int converted = avi ? CVT_aviToMjpeg(inPath, outPath, request)
                              : CVT_movToMjpeg(inPath, outPath, request);
    if (converted == 0) {
        LOG_print(LVL_FLW, avi ? "could not convert AVI file" : "could not convert MOV file");
        return false;
    }
    // The cleanup closes the output and so writes the index and the header: a file
    // whose close failed is unusable and must not count as converted.
    if ((avi ? CVT_aviCleanup() : CVT_movCleanup()) == 0) {
        LOG_print(LVL_INF, avi ? "could not cancel AVI process" : "could not cancel MOV process");
        CVT_setError(request, "Could not write to output.");
        return false;
    }
    return true;
}

bool CVT_Process::ConvertAudio(wxString input, wxString output, CVT_Request *request)
{
    const std::string in = PathBytes(input), out = PathBytes(output);
    const char *inPath = in.c_str();
    const char *outPath = out.c_str();
    LOG_print(LVL_FLW, "input file: %s", inPath);
    LOG_print(LVL_FLW, "output file: %s", outPath);
    if (RefuseOwnInput(in, out, request))
        return false;

    const bool wav = request->inputKind == CVT_INPUT_WAV;
    const int converted = wav ? CVT_wavToWav(inPath, outPath, request)
                              : CVT_aiffToWav(inPath, outPath, request);
    if (converted == 0) {
        LOG_print(LVL_FLW, wav ? "could not convert WAV file" : "could not convert AIFF file");
        return false;
    }
    if ((wav ? CVT_wavCleanup() : CVT_aiffCleanup()) == 0)
        LOG_print(LVL_INF, wav ? "could not cancel WAV process" : "could not cancel AIFF process");
    return true;
}

void CVT_Process::CancelVideo(CVT_Request *request)
{
    LOG_print(LVL_INF, "Cancelling AVI process..");
    const bool avi = request->inputKind == CVT_INPUT_AVI;
    if ((avi ? CVT_aviCleanup() : CVT_movCleanup()) == 0)
        LOG_print(LVL_INF, avi ? "could not cancel AVI process" : "could not cancel MOV process");
}

void CVT_Process::CancelAudio(CVT_Request *request)
{
    LOG_print(LVL_INF, "Cancelling WAV process..");
    if (request->inputKind == CVT_INPUT_WAV)
        CVT_wavCleanup();
    else
        CVT_aiffCleanup();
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
    if (!IsSameFile(input, output) && IsRegularFile(output) && std::remove(output.c_str()) != 0)
        LOG_print(LVL_ERR, "**could not remove %s", output.c_str());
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
