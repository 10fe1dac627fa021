// The message a later start sends the running editor over the local socket: anyone on the machine
// can write to that socket, so any bytes must be read as a list of files or refused.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "host/Startup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)quorvant::host::parseHandOverMessage(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
