// Writes a project's video frames raw, as the video export hands them to its encoder (YUV 4:2:0, with
// an alpha plane for a transparent WebM), so that the ffmpeg program can encode the very same pictures
// beside the export (bench/video-encoder.sh). Prints the frame count and the frame rate.
//   video_frames PROJECT OUT.yuv [--transparent] [--size WxH]
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "core/Document.h"
#include "export/Export.h"
#include "export/Video.h"
#include "media/FfmpegOwners.h"
#include "project/FileAccess.h"
#include "project/ProjectFlows.h"

using namespace quorvant;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: video_frames PROJECT OUT.yuv [--transparent] [--size WxH]\n");
        return 2;
    }
    VideoOptions options;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--transparent") == 0) {
            options.format = VideoFormat::TransparentWebM;
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc &&
                   std::sscanf(argv[++i], "%dx%d", &options.width, &options.height) == 2) {
        } else {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
    }
    NoDialogs dialogs;
    FileAccess files(dialogs);
    Document doc;
    ProjectFlows flows(doc, files, nullptr);
    if (auto opened = flows.openPath(argv[1]); !opened) {
        std::fprintf(stderr, "cannot open %s: %s\n", argv[1], opened.error().c_str());
        return 1;
    }
    const ExportInputs in = exportInputsFrom(doc);
    const bool transparent = options.format == VideoFormat::TransparentWebM;
    const AVPixelFormat format = transparent ? AV_PIX_FMT_YUVA420P : AV_PIX_FMT_YUV420P;
    const int width = options.width, height = options.height;
    SwsContext* convert = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, format, SWS_BILINEAR, nullptr, nullptr,
                                         nullptr);
    FramePtr frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!convert || av_frame_get_buffer(frame.get(), 0) < 0 || !out.open(QIODevice::WriteOnly)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    const int frames = std::max(1, in.duration);
    for (int n = 0; n < frames; ++n) {
        // Straight colour, as the encoder takes it (over the opaque fill the drawing is the same).
        const QImage drawn = videoFrame(in, n, options);
        const QImage picture = transparent ? drawn.convertToFormat(QImage::Format_ARGB32) : drawn;
        const uint8_t* source[1] = {picture.constBits()};
        const int sourceStride[1] = {static_cast<int>(picture.bytesPerLine())};
        sws_scale(convert, source, sourceStride, 0, height, frame->data, frame->linesize);
        for (int plane = 0; plane < (transparent ? 4 : 3); ++plane) {
            const int rows = plane == 1 || plane == 2 ? height / 2 : height;
            const int bytes = plane == 1 || plane == 2 ? width / 2 : width;
            for (int y = 0; y < rows; ++y)
                out.write(reinterpret_cast<const char*>(frame->data[plane] + y * frame->linesize[plane]), bytes);
        }
    }
    sws_freeContext(convert);
    if (out.error() != QFile::NoError) {
        std::fprintf(stderr, "cannot write %s: %s\n", argv[2], qPrintable(out.errorString()));
        return 1;
    }
    std::printf("%d %d\n", frames, std::max(1, in.fps));
    return 0;
}
