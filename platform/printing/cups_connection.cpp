#include "cups_connection.h"

#include <cups/cups.h>

#include <algorithm>
#include <cerrno>

#include <poll.h>

namespace printing {

// libcups waits in slices (the first one, for "100 Continue", a fixed second long) and retries an
// exchange after a wait that ended in silence, each time with the full wait. The timeout handed
// to it is therefore a short slice, and the deadline is kept here: the callback runs after each
// slice of silence and gives up once the exchange's deadline has passed, and from then on at once.
constexpr std::chrono::milliseconds kSlice{200};
constexpr std::chrono::milliseconds kFirstWait{1000};

struct CupsConnection::State {
    using Clock = std::chrono::steady_clock;

    http_t* http = nullptr;
    std::chrono::milliseconds timeout{};
    bool timedOut = false;
    int connectError = 0;
    Clock::time_point deadline; // of the silence under way
    Clock::time_point exchangeStart;
    Clock::time_point lastCall;
    bool firstSilence = true; // no callback yet since the exchange started

    void startExchange() {
        exchangeStart = Clock::now();
        deadline = exchangeStart + timeout;
        firstSilence = true;
    }

    static int keepWaiting(http_t* /*http*/, void* data) {
        auto* state = static_cast<State*>(data);
        if (state->timedOut) {
            return 0;
        }
        const Clock::time_point now = Clock::now();
        // The first silence of an exchange counts from its start when it began within libcups's
        // first wait of it (a second, for "100 Continue", which ends without a callback, so the
        // first one comes a slice after it, or later on a busy machine). Otherwise something was
        // sent or received in between and it counts from one slice back: never earlier than it
        // can have begun. Likewise calls more than a slice apart: something arrived between
        // them, a new silence starts.
        const bool newSilence = state->firstSilence ? now - state->exchangeStart > kFirstWait + 3 * kSlice
                                                    : now - state->lastCall > 2 * kSlice;
        state->firstSilence = false;
        if (newSilence) {
            state->deadline = now - kSlice + state->timeout;
        }
        state->lastCall = now;
        if (now >= state->deadline) {
            state->timedOut = true;
            return 0;
        }
        return 1;
    }
};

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
    m_state->startExchange();
    const std::chrono::milliseconds slice = std::min(timeout, kSlice);
    httpSetTimeout(m_state->http, static_cast<double>(slice.count()) / 1000.0, &State::keepWaiting,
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

bool CupsConnection::reusable() const {
    if (http() == nullptr || m_state->timedOut || httpGetState(m_state->http) != HTTP_STATE_WAITING ||
        httpGetReady(m_state->http) != 0) {
        return false;
    }
    // Between exchanges the scheduler has nothing to say: anything readable now is its close.
    pollfd socket{httpGetFd(m_state->http), POLLIN, 0};
    return ::poll(&socket, 1, 0) == 0;
}

std::chrono::milliseconds CupsConnection::timeout() const {
    return m_state ? m_state->timeout : std::chrono::milliseconds{};
}

void CupsConnection::beginExchange() {
    if (m_state) {
        m_state->startExchange();
    }
}

bool CupsConnection::waitForAnswer() {
    if (http() == nullptr) {
        return false;
    }
    while (httpWait(m_state->http, static_cast<int>(kSlice.count())) == 0) {
        if (State::Clock::now() >= m_state->deadline) {
            m_state->timedOut = true;
            return false;
        }
    }
    return true;
}

ipp_t* CupsConnection::doRequest(ipp_t* request, const char* resource) {
    if (http() == nullptr) {
        ippDelete(request);
        return nullptr;
    }
    beginExchange();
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

bool CupsConnection::deadlinePassed() const {
    return !m_state || m_state->http == nullptr || m_state->timedOut;
}

namespace {

// Only the connect failures whose errno is known to describe the connect itself; any other is
// left out rather than quoting the text of some unrelated call.
QString connectFailure(int error) {
    switch (error) {
    case ECONNREFUSED:
        return QStringLiteral("nothing listens there");
    case ETIMEDOUT:
        return QStringLiteral("no answer in time");
    case ENOENT:
        return QStringLiteral("no such socket");
    case EACCES:
    case EPERM:
        return QStringLiteral("access denied");
    case EHOSTUNREACH:
    case ENETUNREACH:
        return QStringLiteral("no route to it");
    default:
        return QStringLiteral("no connection could be made");
    }
}

} // namespace

QString CupsConnection::unavailableReason() const {
    const QString server = QString::fromUtf8(cupsServer());
    // A domain socket is a path; a host needs its port to be told apart.
    const QString where = server.startsWith(u'/') ? server : server + u':' + QString::number(ippPort());
    if (!m_state) {
        return QStringLiteral("No connection to the CUPS scheduler at %1").arg(where);
    }
    if (m_state->http == nullptr) {
        return QStringLiteral("Unable to connect to the CUPS scheduler at %1: %2")
            .arg(where, connectFailure(m_state->connectError));
    }
    if (m_state->timedOut) {
        return QStringLiteral("The CUPS scheduler at %1 did not answer within %2 ms")
            .arg(where)
            .arg(m_state->timeout.count());
    }
    if (cupsLastError() == IPP_STATUS_ERROR_SERVICE_UNAVAILABLE) {
        return QStringLiteral("The CUPS scheduler at %1 said it cannot take requests now").arg(where);
    }
    return QStringLiteral("The connection to the CUPS scheduler at %1 broke before it answered").arg(where);
}

} // namespace printing
