// The JSON body of a raw print request, read the way the route reads it: JSON, the members'
// kinds, the Base64 image. Bad input is an exception with a description, nothing else.
#include "app/api/routes/print.h"

#include <cstddef>
#include <cstdint>
#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const http::Request request("POST", "/v1/print/raw", {{"content-type", "application/json"}}, body);
    try {
        (void)app::readImageJob(request);
    } catch (const std::exception&) {
    }
    return 0;
}
