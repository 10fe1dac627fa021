// FFmpeg's words for one of its error codes ("Invalid data found when processing input"), the reason
// that decoders and encoders give back.
#pragma once

#include <string>

namespace quorvant {

std::string ffmpegError(int code);

}  // namespace quorvant
