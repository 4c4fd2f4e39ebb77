// lqt_mov_writer OUT VIDEO_CODE FRAMES [AUDIO_CODE BITS RATE]: a MOV file written by
// libquicktime's own writer and codecs, 32x24 frames at 10 fps from its JPEG encoder,
// with an optional mono tone of FRAMES / 10 seconds through its PCM encoders.
#include <lqt/lqt.h>
#include <lqt/colormodels.h>

#include <cmath>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 7)
        return 2;
    const int width = 32, height = 24, fps = 10, frames = std::atoi(argv[3]);
    quicktime_t *file = quicktime_open(argv[1], 0, 1);
    if (file == nullptr)
        return 1;
    quicktime_set_video(file, 1, width, height, fps, argv[2]);
    if (quicktime_video_tracks(file) != 1)
        return 1;
    lqt_set_cmodel(file, 0, BC_RGB888);
    int rate = 0;
    if (argc == 7) {
        rate = std::atoi(argv[6]);
        quicktime_set_audio(file, 1, rate, std::atoi(argv[5]), argv[4]);
        if (quicktime_audio_tracks(file) != 1)
            return 1;
    }
    std::vector<unsigned char> pixels(width * height * 3);
    std::vector<unsigned char *> rows(height);
    for (int y = 0; y < height; ++y)
        rows[y] = &pixels[y * width * 3];
    std::vector<int16_t> tone(rate / fps);
    for (int f = 0; f < frames; ++f) {
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = static_cast<unsigned char>((i * 7 + f * 13) & 0xFF);
        if (quicktime_encode_video(file, rows.data(), 0) != 0)
            return 1;
        if (rate > 0) {
            for (size_t i = 0; i < tone.size(); ++i)
                tone[i] = static_cast<int16_t>(12000 * std::sin((f * tone.size() + i) * 0.05));
            int16_t *channels[] = {tone.data()};
            if (quicktime_encode_audio(file, channels, nullptr, static_cast<long>(tone.size())) != 0)
                return 1;
        }
    }
    return quicktime_close(file) == 0 ? 0 : 1;
}
