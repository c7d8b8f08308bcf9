#pragma once

#include <QString>

#include <chrono>
#include <memory>

typedef struct _http_s http_t; // NOLINT(modernize-use-using): libcups's own declaration
typedef struct _ipp_s ipp_t;   // NOLINT(modernize-use-using)

namespace printing {

/// What every caller answers when the scheduler cannot be reached or does not answer in time.
inline constexpr const char* kSchedulerUnavailable = "CUPS scheduler unavailable";

/// The deadline of connecting to the scheduler and of each exchange with it unless the settings
/// give another (cupsTimeoutMs).
inline constexpr std::chrono::milliseconds kDefaultSchedulerTimeout{5000};

/// A connection of its own to the CUPS scheduler (CUPS_SERVER, else the local one) with a
/// deadline: connecting, and each exchange on it, gives up after `timeout` of silence, so a
/// scheduler that stops answering fails the call instead of holding the thread. Use it instead of
/// CUPS_HTTP_DEFAULT, which waits without limit. One thread at a time; cheap to make per call.
class CupsConnection {
public:
    explicit CupsConnection(std::chrono::milliseconds timeout);
    ~CupsConnection();
    CupsConnection(CupsConnection&& other) noexcept;
    CupsConnection& operator=(CupsConnection&& other) noexcept;
    CupsConnection(const CupsConnection&) = delete;
    CupsConnection& operator=(const CupsConnection&) = delete;

    /// The libcups connection, for any call that takes an http_t*; null when connecting failed.
    [[nodiscard]] http_t* http() const;
    [[nodiscard]] explicit operator bool() const { return http() != nullptr; }

    /// Starts the deadline of one exchange (a request and its answer, or one piece of a document)
    /// made by calling libcups on http(); doRequest() does it itself. Without it, the deadline
    /// counts from the start of each silence, which libcups's own first wait can hide for up to
    /// a second.
    void beginExchange();

    /// Waits, within the current exchange's deadline, until the scheduler sends something (an
    /// answer, "100 Continue", or the end of the connection). False when it stayed silent: the
    /// connection is then unavailable() with the deadline passed.
    bool waitForAnswer();

    /// cupsDoRequest() on this connection (it takes `request`): the response, which the caller
    /// frees, or null; then unavailable() or cupsLastErrorString() say why. Null at once when not
    /// connected.
    ipp_t* doRequest(ipp_t* request, const char* resource);

    /// True when connecting failed, the scheduler stayed silent past the deadline, or the
    /// connection broke: what failed on it failed because of the scheduler, not the request.
    /// Checked after a call that failed.
    [[nodiscard]] bool unavailable() const;
    /// True when connecting failed or the scheduler stayed silent past the deadline: it really did
    /// not answer, as opposed to a connection that broke.
    [[nodiscard]] bool deadlinePassed() const;
    /// Why the scheduler is unavailable, for the log (where, and what happened), in words.
    [[nodiscard]] QString unavailableReason() const;

    /// Closes the connection (a call in the middle of a request body aborts that request).
    void close();

    /// True when the next request can go on this connection: it is open, its last exchange ended
    /// in time and completely, and the scheduler has not closed it meanwhile (an idle kept-alive
    /// connection it closed reads as the end of the stream).
    [[nodiscard]] bool reusable() const;
    /// The deadline this connection was made with.
    [[nodiscard]] std::chrono::milliseconds timeout() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace printing
