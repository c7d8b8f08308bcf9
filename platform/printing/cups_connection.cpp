#include "cups_connection.h"

#include <cups/cups.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace printing {

namespace {

std::atomic<long long> g_timeoutMs{5000};

} // namespace

struct CupsConnection::State {
    http_t* http = nullptr;
    std::chrono::milliseconds timeout{};
    bool timedOut = false;
    int connectError = 0;

    // libcups calls this when the scheduler has been silent for the whole timeout; 0 gives up.
    static int giveUp(http_t* /*http*/, void* data) {
        static_cast<State*>(data)->timedOut = true;
        return 0;
    }
};

void setSchedulerTimeout(std::chrono::milliseconds timeout) {
    g_timeoutMs = timeout.count();
}

std::chrono::milliseconds schedulerTimeout() {
    return std::chrono::milliseconds(g_timeoutMs.load());
}

CupsConnection::CupsConnection(std::chrono::milliseconds timeout)
    : m_state(std::make_unique<State>()) {
    m_state->timeout = timeout;
    int cancel = 0;
    m_state->http = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                                 static_cast<int>(timeout.count()), &cancel);
    if (m_state->http == nullptr) {
        m_state->connectError = errno != 0 ? errno : ETIMEDOUT;
        return;
    }
    httpSetTimeout(m_state->http, static_cast<double>(timeout.count()) / 1000.0, &State::giveUp,
                   m_state.get());
}

CupsConnection::~CupsConnection() {
    close();
}

CupsConnection::CupsConnection(CupsConnection&& other) noexcept = default;
CupsConnection& CupsConnection::operator=(CupsConnection&& other) noexcept {
    if (this != &other) {
        close();
        m_state = std::move(other.m_state);
    }
    return *this;
}

http_t* CupsConnection::http() const {
    return m_state ? m_state->http : nullptr;
}

void CupsConnection::close() {
    if (m_state && m_state->http != nullptr) {
        httpClose(m_state->http);
        m_state->http = nullptr;
    }
}

ipp_t* CupsConnection::doRequest(ipp_t* request, const char* resource) {
    if (http() == nullptr) {
        ippDelete(request);
        return nullptr;
    }
    return cupsDoRequest(m_state->http, request, resource);
}

bool CupsConnection::unavailable() const {
    if (!m_state || m_state->http == nullptr || m_state->timedOut) {
        return true;
    }
    // A transport failure leaves no HTTP status; the scheduler's own refusals do.
    return httpGetStatus(m_state->http) == HTTP_STATUS_ERROR ||
           cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
}

QString CupsConnection::unavailableReason() const {
    const QString server = QString::fromUtf8(cupsServer());
    // A domain socket is a path; a host needs its port to be told apart.
    const QString where = server.startsWith(u'/') ? server : server + u':' + QString::number(ippPort());
    if (!m_state) {
        return QStringLiteral("the CUPS scheduler at %1: no connection").arg(where);
    }
    if (m_state->http == nullptr) {
        return QStringLiteral("the CUPS scheduler at %1 cannot be reached: %2")
            .arg(where, QString::fromUtf8(std::strerror(m_state->connectError)));
    }
    if (m_state->timedOut) {
        return QStringLiteral("the CUPS scheduler at %1 did not answer within %2 ms")
            .arg(where)
            .arg(m_state->timeout.count());
    }
    const int code = httpError(m_state->http);
    return QStringLiteral("the connection to the CUPS scheduler at %1 failed: %2")
        .arg(where,
             code != 0 ? QString::fromUtf8(std::strerror(code)) : QString::fromUtf8(cupsLastErrorString()));
}

} // namespace printing
