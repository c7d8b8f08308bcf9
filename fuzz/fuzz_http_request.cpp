// Raw bytes of a connection into requests, the way the server reads them: framing, the request
// target, headers, query and body decoding. The first byte chooses where the bytes are split in
// two reads, as a network would.
#include "http/request_reader.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto split = static_cast<qsizetype>(data[0]) * static_cast<qsizetype>(size) / 256;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size) - 1);
    const QList<QByteArray> reads{bytes.left(split), bytes.mid(split)};

    http::RequestReader reader(64 * 1024, 8 * 1024);
    QByteArray pending;
    for (const QByteArray& read : reads) {
        pending.append(read);
        while (true) {
            const http::RequestReader::State state = reader.feed(pending);
            if (state == http::RequestReader::State::NeedMore || state == http::RequestReader::State::Failed) {
                break;
            }
            if (state == http::RequestReader::State::HeaderDone) {
                (void)reader.expectsContinue();
                (void)reader.head().path();
                continue;
            }
            const http::Request request = reader.take();
            (void)request.path();
            (void)request.query();
            (void)request.queryValue(QStringLiteral("url"));
            (void)request.header("content-type");
            (void)request.bodyText();
            (void)http::decodeQuery(request.target());
        }
    }
    return 0;
}
