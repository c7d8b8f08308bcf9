#pragma once

#include "runtime/app_host.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <memory>

namespace app {

/// What the check of one API key concluded.
enum class KeyVerdict {
    Accepted,    ///< the backend answered 200 for the key's token
    Refused,     ///< the key does not decrypt with the configured application key, or the backend refused
    Unavailable, ///< the backend gave no answer: offline, unreachable, time limit, TLS failure, 5xx
    NotSetUp,    ///< the agent's own settings (application key, backend) cannot judge any key
};

template <typename T> class Outcome;

/// The backend confirmations of one agent under way, by token: requests whose keys carry the same
/// token while a confirmation of it is under way share it. Only the GUI thread uses it.
class KeyConfirmations {
public:
    /// Asks the backend about `token`, or joins the question under way.
    static QCoro::Task<KeyVerdict> confirm(std::shared_ptr<KeyConfirmations> self, runtime::AppHost* host,
                                           QString token);

private:
    QHash<QString, std::shared_ptr<Outcome<KeyVerdict>>> m_flights;
};

/// Checks API keys: a key is the hosted service's encrypted token (Laravel's encrypted payload).
/// Holds nothing but its host, whose settings (application key, backend) and connectivity
/// it reads at each check; cheap to copy.
class ServerService {
public:
    /// With a null host every key is refused.
    /// Checks of the same token share the confirmations under way in `confirmations` (the
    /// agent's); without it each check asks on its own.
    explicit ServerService(runtime::AppHost* host, std::shared_ptr<KeyConfirmations> confirmations = nullptr)
        : m_host(host)
        , m_confirmations(std::move(confirmations)) {}

    /// True exactly when the key's MAC checks out, it decrypts to a non-empty token and the
    /// authentication backend answers 200 for that token. Never throws. A key that fails to verify
    /// or decrypt is refused without asking the backend; a backend failure or time-out writes the
    /// console line "Error " + its description.
    QCoro::Task<bool> validateAPIKey(QString key) const;

    /// The same check with the reason for a "no" kept apart. Requests whose keys carry the same
    /// token while a backend confirmation of it is under way share that confirmation (and its
    /// verdict) instead of starting their own; nothing is kept once the verdict is handed out, so
    /// the next request asks the backend again. Never throws.
    QCoro::Task<KeyVerdict> checkAPIKey(QString key) const;

    /// The token inside a key, or the empty text when the key does not verify or decrypt (the
    /// console line "Decryption failed: " + a description then says why; never the key itself).
    /// Never throws.
    [[nodiscard]] QString decryptLaravelToken(const QString& key) const;

private:
    runtime::AppHost* m_host;
    std::shared_ptr<KeyConfirmations> m_confirmations;
};

/// Why no API key can be accepted with the current settings (application key or authentication
/// backend missing, or an application key of the wrong form), as a sentence for the console and
/// the dashboard; empty when the settings allow keys. Never contains the application key.
QString authConfigurationProblem(const runtime::AppHost* host);

/// The same problem in the words a caller gets with its 503 ("The agent is not set up: no
/// application key (see tolvane --check)"); empty when the settings allow keys. Never contains
/// the application key.
QString notSetUpMessage(const runtime::AppHost* host);

} // namespace app
