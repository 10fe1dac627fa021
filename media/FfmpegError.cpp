/*
 * Turns an FFmpeg error code into text through a zero-filled local buffer.
 */
#include "media/FfmpegError.h"

extern "C" {
#include <libavutil/error.h>
}

namespace quorvant {

std::string ffmpegError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace quorvant
