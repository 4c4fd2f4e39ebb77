#include "platform/quicktime.h"

#include "common/logger.h"
#include "formats/mov_atoms.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// One track of a kind: where its samples lie, as stored, and how far it was read.
struct QtTrack {
    const MOV_Track *header = nullptr;
    AVStream *stream = nullptr;
    char code[5] = {};
    long frames = 0;     // video: frames the converter may read
    long next = 0;       // video: next frame; sound: next index entry
    int64_t within = 0;  // sound: bytes of the next entry already read
    long samples = 0;    // sound: sample frames
};

bool sameCode(const char *code, const char *wanted) { return strncasecmp(code, wanted, 4) == 0; }

int entries(AVStream *stream) { return avformat_index_get_entries_count(stream); }

const AVIndexEntry *entry(AVStream *stream, long i)
{
    return i >= 0 && i < entries(stream) ? avformat_index_get_entry(stream, static_cast<int>(i)) : nullptr;
}

// Bytes one sample frame of a sound track takes as stored; 0 for sound we don't take.
int storedFrameBytes(const MOV_Track &t)
{
    if (!sameCode(t.code, "raw ") && !sameCode(t.code, "twos"))
        return 0;
    if ((t.bits != 8 && t.bits != 16) || t.channels < 1 || t.channels > 64)
        return 0;
    return static_cast<int>(t.channels * t.bits / 8);
}

// Up to bytes at offset; fewer where the file ends (or cannot be read) before them.
size_t readAt(int fd, int64_t offset, void *into, size_t bytes)
{
    unsigned char *p = static_cast<unsigned char *>(into);
    size_t done = 0;
    while (done < bytes) {
        const ssize_t n = pread(fd, p + done, bytes - done, static_cast<off_t>(offset + static_cast<int64_t>(done)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace

struct quicktime_s {
    MOV_Movie movie;
    AVFormatContext *format = nullptr;
    int fd = -1;
    std::vector<QtTrack> video, audio;

    ~quicktime_s()
    {
        if (format != nullptr)
            avformat_close_input(&format);
        if (fd >= 0)
            close(fd);
    }
};

namespace {

QtTrack *track(quicktime_t *file, std::vector<QtTrack> quicktime_s::*kind, int number)
{
    if (file == nullptr || number < 0 || static_cast<size_t>(number) >= (file->*kind).size())
        return nullptr;
    return &(file->*kind)[static_cast<size_t>(number)];
}

QtTrack *videoTrack(quicktime_t *file, int number) { return track(file, &quicktime_s::video, number); }
QtTrack *audioTrack(quicktime_t *file, int number) { return track(file, &quicktime_s::audio, number); }

// The demuxer reads every sample in the order stored: edit lists do not drop, repeat
// or reorder any, and no other file is opened for a data reference.
bool openDemuxer(quicktime_t *file, const char *path, std::string *why)
{
    const AVInputFormat *mov = av_find_input_format("mov");
    AVDictionary *options = nullptr;
    av_dict_set(&options, "ignore_editlist", "1", 0);
    av_dict_set(&options, "ignore_chapters", "1", 0);
    av_dict_set(&options, "enable_drefs", "0", 0);
    av_log_set_level(AV_LOG_QUIET);
    const int opened = mov != nullptr ? avformat_open_input(&file->format, path, mov, &options) : -1;
    av_dict_free(&options);
    if (opened < 0) {
        *why = "the demuxer refused it";
        return false;
    }
    // Its own streams for cover pictures aside, one stream per track in file order.
    std::vector<AVStream *> streams;
    for (unsigned i = 0; i < file->format->nb_streams; ++i)
        if (!(file->format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC))
            streams.push_back(file->format->streams[i]);
    if (streams.size() != file->movie.tracks.size()) {
        *why = "the demuxer sees other tracks than the movie header";
        return false;
    }
    for (size_t i = 0; i < streams.size(); ++i) {
        const MOV_Track &h = file->movie.tracks[i];
        QtTrack t;
        t.header = &h;
        t.stream = streams[i];
        std::memcpy(t.code, h.code, 4);
        if (std::memcmp(h.handler, "vide", 4) == 0)
            file->video.push_back(t);
        else if (std::memcmp(h.handler, "soun", 4) == 0)
            file->audio.push_back(t);
    }
    return true;
}

// Frames of a video track: those both the time-to-sample table and the sample tables
// hold; a fragmented movie's all come from its fragments.
void countFrames(const MOV_Movie &movie, QtTrack &t)
{
    const int64_t found = entries(t.stream);
    const int64_t frames = movie.fragmented || t.header->samples > static_cast<uint64_t>(found)
                               ? found
                               : static_cast<int64_t>(t.header->samples);
    t.frames = static_cast<long>(frames);
}

// Sample frames of a sound track as its table counts them, or as its stored bytes hold
// them in fragments.
void countSamples(const MOV_Movie &movie, QtTrack &t)
{
    if (!movie.fragmented) {
        t.samples = t.header->samples > static_cast<uint64_t>(LONG_MAX) ? LONG_MAX : static_cast<long>(t.header->samples);
        return;
    }
    const int frameBytes = storedFrameBytes(*t.header);
    int64_t bytes = 0;
    for (long i = 0; i < entries(t.stream); ++i)
        bytes += entry(t.stream, i)->size;
    t.samples = frameBytes > 0 ? static_cast<long>(bytes / frameBytes) : 0;
}

} // namespace

quicktime_t *quicktime_open(const char *path, int rd, int wr)
{
    if (path == nullptr || rd != 1 || wr != 0)
        return nullptr;
    quicktime_t *file = new (std::nothrow) quicktime_s;
    if (file == nullptr)
        return nullptr;
    std::string why;
    file->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (file->fd < 0)
        why = "cannot open";
    else if (MOV_readMovie(path, &file->movie, &why) && openDemuxer(file, path, &why)) {
        for (QtTrack &t : file->video)
            countFrames(file->movie, t);
        for (QtTrack &t : file->audio)
            countSamples(file->movie, t);
        return file;
    }
    LOG_print(LVL_FLW, "quicktime_open %s: %s", path, why.c_str());
    delete file;
    return nullptr;
}

int quicktime_close(quicktime_t *file)
{
    delete file;
    return 0;
}

int quicktime_video_tracks(quicktime_t *file) { return file != nullptr ? static_cast<int>(file->video.size()) : 0; }
int quicktime_audio_tracks(quicktime_t *file) { return file != nullptr ? static_cast<int>(file->audio.size()) : 0; }

char *quicktime_video_compressor(quicktime_t *file, int track)
{
    QtTrack *t = videoTrack(file, track);
    return t != nullptr ? t->code : nullptr;
}

char *quicktime_audio_compressor(quicktime_t *file, int track)
{
    QtTrack *t = audioTrack(file, track);
    return t != nullptr ? t->code : nullptr;
}

int quicktime_audio_bits(quicktime_t *file, int track)
{
    const QtTrack *t = audioTrack(file, track);
    return t != nullptr && t->header->bits <= INT_MAX ? static_cast<int>(t->header->bits) : 0;
}

int quicktime_track_channels(quicktime_t *file, int track)
{
    const QtTrack *t = audioTrack(file, track);
    return t != nullptr && t->header->channels <= INT_MAX ? static_cast<int>(t->header->channels) : 0;
}

long quicktime_sample_rate(quicktime_t *file, int track)
{
    const QtTrack *t = audioTrack(file, track);
    return t != nullptr ? static_cast<long>(t->header->rate) : 0;
}

long quicktime_audio_length(quicktime_t *file, int track)
{
    const QtTrack *t = audioTrack(file, track);
    return t != nullptr ? t->samples : 0;
}

long quicktime_video_length(quicktime_t *file, int track)
{
    const QtTrack *t = videoTrack(file, track);
    return t != nullptr ? t->frames : 0;
}

int quicktime_video_width(quicktime_t *file, int track)
{
    const QtTrack *t = videoTrack(file, track);
    return t != nullptr ? t->stream->codecpar->width : 0;
}

int quicktime_video_height(quicktime_t *file, int track)
{
    const QtTrack *t = videoTrack(file, track);
    return t != nullptr ? t->stream->codecpar->height : 0;
}

int lqt_video_time_scale(quicktime_t *file, int track)
{
    const QtTrack *t = videoTrack(file, track);
    return t != nullptr ? static_cast<int>(t->header->timescale) : 0;
}

int lqt_frame_duration(quicktime_t *file, int track, int *constant)
{
    const QtTrack *t = videoTrack(file, track);
    if (constant != nullptr)
        *constant = 0;
    if (t == nullptr)
        return 0;
    uint32_t duration = t->header->firstDuration;
    bool same = t->header->constantDuration;
    // A fragmented movie's durations are in its fragments.
    const AVIndexEntry *first = entry(t->stream, 0), *second = entry(t->stream, 1);
    if (t->header->samples == 0 && first != nullptr && second != nullptr) {
        const int64_t step = second->timestamp - first->timestamp;
        duration = step > 0 && step <= UINT32_MAX ? static_cast<uint32_t>(step) : 0;
        same = false;
    }
    if (constant != nullptr)
        *constant = same ? 1 : 0;
    return static_cast<int>(duration);
}

float quicktime_frame_rate(quicktime_t *file, int track)
{
    const int scale = lqt_video_time_scale(file, track);
    const int duration = lqt_frame_duration(file, track, nullptr);
    return scale > 0 && duration > 0 ? static_cast<float>(static_cast<double>(scale) / duration) : 0.0f;
}

long quicktime_frame_size(quicktime_t *file, long frame, int track)
{
    const QtTrack *t = videoTrack(file, track);
    if (t == nullptr || frame < 0 || frame >= t->frames)
        return 0;
    const AVIndexEntry *e = entry(t->stream, frame);
    return e != nullptr && e->pos >= 0 ? e->size : 0;
}

long quicktime_read_frame(quicktime_t *file, unsigned char *video_buffer, int track)
{
    QtTrack *t = videoTrack(file, track);
    if (t == nullptr || video_buffer == nullptr)
        return 0;
    const long size = quicktime_frame_size(file, t->next, track);
    // A frame the file holds only part of fails its read.
    if (size <= 0 ||
        readAt(file->fd, entry(t->stream, t->next)->pos, video_buffer, static_cast<size_t>(size)) != static_cast<size_t>(size))
        return 0;
    ++t->next;
    return size;
}

int quicktime_audio_frame_bytes(quicktime_t *file, int track)
{
    const QtTrack *t = audioTrack(file, track);
    return t != nullptr ? storedFrameBytes(*t->header) : 0;
}

long quicktime_read_audio(quicktime_t *file, char *audio_buffer, long samples, int track)
{
    QtTrack *t = audioTrack(file, track);
    const int frameBytes = quicktime_audio_frame_bytes(file, track);
    if (t == nullptr || frameBytes == 0 || audio_buffer == nullptr || samples <= 0 || samples > LONG_MAX / frameBytes)
        return 0;
    // The entries' bytes one after the other, as the track stores them; the sound ends
    // where the file does.
    const int64_t wanted = static_cast<int64_t>(samples) * frameBytes;
    int64_t got = 0;
    while (got < wanted) {
        const AVIndexEntry *e = entry(t->stream, t->next);
        if (e == nullptr || e->pos < 0)
            break;
        const int64_t take = std::min<int64_t>(e->size - t->within, wanted - got);
        const int64_t read =
            take > 0 ? static_cast<int64_t>(readAt(file->fd, e->pos + t->within, audio_buffer + got, static_cast<size_t>(take))) : 0;
        got += read;
        t->within += read;
        if (read < take) {
            t->next = entries(t->stream); // nothing after the end of the file
            break;
        }
        if (t->within >= e->size)
            ++t->next, t->within = 0;
    }
    // Only whole sample frames; a part of one left at the end of the data is dropped.
    return static_cast<long>(got - got % frameBytes);
}
