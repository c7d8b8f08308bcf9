#include "request_reader.h"

#include <QUrl>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <cctype>

namespace http {

namespace beast_http = boost::beast::http;

namespace {

// A body read straight into the QByteArray the request then carries (no second copy of tens of
// megabytes), with kBodyReadPadding bytes of room after its end.
struct ByteArrayBody {
    using value_type = QByteArray;

    static std::uint64_t size(const value_type& body) { return std::uint64_t(body.size()); }

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(beast_http::header<isRequest, Fields>& /*header*/, value_type& body)
            : m_body(body) {}

        // The parser has checked the length against its body limit before this.
        void init(const boost::optional<std::uint64_t>& length, boost::beast::error_code& error) {
            if (length) {
                m_body.reserve(qsizetype(*length) + kBodyReadPadding);
            }
            error = {};
        }

        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence& buffers, boost::beast::error_code& error) {
            std::size_t taken = 0;
            for (const auto buffer : boost::beast::buffers_range_ref(buffers)) {
                m_body.append(static_cast<const char*>(buffer.data()), qsizetype(buffer.size()));
                taken += buffer.size();
            }
            error = {};
            return taken;
        }

        void finish(boost::beast::error_code& error) {
            // A chunked body grew without knowing its length: make the room now.
            if (m_body.capacity() - m_body.size() < kBodyReadPadding) {
                m_body.reserve(m_body.size() + kBodyReadPadding);
            }
            error = {};
        }

    private:
        value_type& m_body;
    };
};

} // namespace

struct RequestReader::Parser {
    beast_http::request_parser<ByteArrayBody> parser;
};

namespace {

QByteArray bytesOf(boost::beast::string_view text) {
    return {text.data(), static_cast<qsizetype>(text.size())};
}

// A "%" that does not start an escape is taken as a literal percent sign: the query decoding
// keeps such a "%", so the request must get that far.
QByteArray escapeStrayPercents(const QByteArray& target) {
    QByteArray escaped;
    escaped.reserve(target.size());
    for (qsizetype i = 0; i < target.size(); ++i) {
        const bool valid = i + 2 < target.size() &&
                           std::isxdigit(static_cast<unsigned char>(target[i + 1])) &&
                           std::isxdigit(static_cast<unsigned char>(target[i + 2]));
        escaped.append(target[i] == '%' && !valid ? QByteArray("%25") : QByteArray(1, target[i]));
    }
    return escaped;
}

// The codings of every Transfer-Encoding field, in order, lower case, parameters dropped.
QList<QByteArray> transferCodings(const beast_http::request<ByteArrayBody>& message) {
    QList<QByteArray> codings;
    for (const auto& field : message) {
        if (field.name() != beast_http::field::transfer_encoding) {
            continue;
        }
        for (const QByteArray& element : bytesOf(field.value()).split(',')) {
            const QByteArray coding = element.split(';').first().trimmed().toLower();
            if (!coding.isEmpty()) {
                codings.append(coding);
            }
        }
    }
    return codings;
}

// HTTP/1.1 requires exactly one Host; whatever its version, a Host given must be a host with an
// optional port that can exist (RFC 9112, section 3.2). Empty when the request's Host is sound.
QString hostProblem(const beast_http::request<ByteArrayBody>& message) {
    int count = 0;
    QByteArray value;
    for (const auto& field : message) {
        if (field.name() == beast_http::field::host) {
            ++count;
            value = bytesOf(field.value());
        }
    }
    if (count == 0) {
        return message.version() >= 11 ? QStringLiteral("no Host header") : QString();
    }
    if (count > 1) {
        return QStringLiteral("more than one Host header");
    }
    // An empty Host is what a client sends for a target without a host; the host check judges it.
    if (value.isEmpty()) {
        return {};
    }
    const QUrl url(QStringLiteral("http://") + QString::fromLatin1(value), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || !url.path().isEmpty() ||
        url.hasQuery() || url.hasFragment()) {
        return QStringLiteral("invalid Host header");
    }
    return {};
}

} // namespace

bool isValidTarget(const QByteArray& target) {
    if (target == "*") {
        return true;
    }
    const QByteArray escaped = escapeStrayPercents(target);
    if (target.startsWith('/')) {
        return QUrl(QStringLiteral("http://localhost") + QString::fromUtf8(escaped), QUrl::TolerantMode)
            .isValid();
    }
    const QUrl url(QString::fromUtf8(escaped), QUrl::TolerantMode);
    return url.isValid() && (url.scheme() == u"http" || url.scheme() == u"https") && !url.host().isEmpty();
}

RequestReader::RequestReader(qint64 maxBodyBytes, quint32 maxHeaderBytes)
    : m_maxBodyBytes(maxBodyBytes)
    , m_maxHeaderBytes(maxHeaderBytes) {}

RequestReader::~RequestReader() = default;

bool RequestReader::inProgress() const {
    return m_parser != nullptr;
}

RequestReader::State RequestReader::fail(int status, QString reason) {
    m_parser.reset();
    m_failureStatus = status;
    m_failureReason = std::move(reason);
    return State::Failed;
}

RequestReader::State RequestReader::feed(QByteArray& input) {
    if (m_failureStatus != 0) {
        return State::Failed;
    }
    while (!input.isEmpty() || (m_parser && m_parser->parser.is_done())) {
        if (!m_parser) {
            m_parser = std::make_unique<Parser>();
            // Not eager until the head is accepted: the body must not be read before the caller
            // has seen the head (an early refusal, or "100 Continue").
            m_parser->parser.eager(false);
            m_parser->parser.header_limit(m_maxHeaderBytes);
            m_parser->parser.body_limit(static_cast<std::uint64_t>(m_maxBodyBytes));
            m_headReported = false;
        }
        auto& parser = m_parser->parser;
        if (parser.is_done()) {
            return State::Complete;
        }
        boost::system::error_code error;
        const std::size_t used =
            parser.put(boost::asio::buffer(input.constData(), static_cast<std::size_t>(input.size())), error);
        input.remove(0, static_cast<qsizetype>(used));
        if (error == beast_http::error::need_more) {
            return State::NeedMore;
        }
        if (error == beast_http::error::header_limit) {
            return fail(431, QStringLiteral("request head too large"));
        }
        if (error == beast_http::error::body_limit) {
            return fail(413, QStringLiteral("request body too large"));
        }
        if (error) {
            return fail(400, QString::fromStdString(error.message()));
        }
        if (parser.is_header_done() && !m_headReported) {
            m_headReported = true;
            if (!checkHead()) {
                return State::Failed;
            }
            parser.eager(true);
            return State::HeaderDone;
        }
        if (parser.is_done()) {
            return State::Complete;
        }
        if (used == 0) {
            return State::NeedMore;
        }
    }
    return State::NeedMore;
}

bool RequestReader::checkHead() {
    const auto& message = m_parser->parser.get();
    // Methods are case-sensitive: "get" is no GET, and a method this server does not know is
    // not implemented, whatever its path.
    if (message.method() == beast_http::verb::unknown) {
        fail(501, QStringLiteral("method not implemented: ") +
                      QString::fromLatin1(bytesOf(message.method_string()).left(32)));
        return false;
    }
    if (!isValidTarget(bytesOf(message.target()))) {
        fail(400, QStringLiteral("invalid request target"));
        return false;
    }
    if (const QString problem = hostProblem(message); !problem.isEmpty()) {
        fail(400, problem);
        return false;
    }
    // Framing that a proxy in front of us could read differently is refused and the connection
    // closed: the body of such a request would otherwise be taken as the next request.
    const QList<QByteArray> codings = transferCodings(message);
    const bool hasTransferEncoding = message.find(beast_http::field::transfer_encoding) != message.end();
    if (!hasTransferEncoding) {
        return true;
    }
    if (message.find(beast_http::field::content_length) != message.end()) {
        fail(400, QStringLiteral("both Transfer-Encoding and Content-Length"));
        return false;
    }
    if (codings.isEmpty() || codings.last() != "chunked") {
        fail(400, QStringLiteral("Transfer-Encoding does not end with chunked"));
        return false;
    }
    if (codings.count("chunked") > 1) {
        fail(400, QStringLiteral("chunked applied more than once"));
        return false;
    }
    if (codings.size() > 1) {
        fail(501, QStringLiteral("transfer coding not implemented: ") + QString::fromLatin1(codings.first()));
        return false;
    }
    return true;
}

bool RequestReader::expectsContinue() const {
    if (!m_parser || !m_parser->parser.is_header_done() || m_parser->parser.is_done()) {
        return false;
    }
    const auto& message = m_parser->parser.get();
    const auto expect = message.find(beast_http::field::expect);
    return expect != message.end() && message.version() >= 11 &&
           bytesOf(expect->value()).compare("100-continue", Qt::CaseInsensitive) == 0;
}

namespace {

Request toRequest(const beast_http::request<ByteArrayBody>& message, QByteArray body) {
    Request::HeaderList headers;
    for (const auto& field : message) {
        headers.append({bytesOf(field.name_string()), bytesOf(field.value())});
    }
    return {bytesOf(message.method_string()), bytesOf(message.target()), std::move(headers), std::move(body)};
}

} // namespace

Request RequestReader::head() const {
    return m_parser ? toRequest(m_parser->parser.get(), {}) : Request();
}

Request RequestReader::take() {
    if (!m_parser || !m_parser->parser.is_done()) {
        return {};
    }
    auto message = m_parser->parser.release();
    m_parser.reset();
    m_keepAlive = message.keep_alive();
    QByteArray body = std::move(message.body());
    return toRequest(message, std::move(body));
}

} // namespace http
