#include "server_service.h"

#include "app/auth/backend_request.h"
#include "app/auth/outcome.h"
#include "runtime/json_nesting.h"
#include "runtime/logging.h"
#include "runtime/settings.h"

#include <QHash>
#include <QStringDecoder>

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <optional>

namespace app {

namespace {

struct DecryptionError {
    QString description;
};

std::optional<QByteArray> fromBase64(const QByteArray& text) {
    for (const auto encoding : {QByteArray::Base64Encoding, QByteArray::Base64UrlEncoding}) {
        auto decoded = QByteArray::fromBase64Encoding(text, encoding | QByteArray::AbortOnBase64DecodingErrors);
        if (decoded) {
            return *decoded;
        }
    }
    return std::nullopt;
}

/// The AES key bytes of the application key setting ("base64:" + Base64 of 16, 24 or 32 bytes).
std::optional<QByteArray> applicationKeyBytes(const QString& setting, QString* problem) {
    QString text = setting;
    const qsizetype prefix = text.indexOf(QStringLiteral("base64:"));
    if (prefix >= 0) {
        text.remove(prefix, 7);
    }
    const std::optional<QByteArray> bytes = fromBase64(text.toLatin1());
    if (!bytes || (bytes->size() != 16 && bytes->size() != 24 && bytes->size() != 32)) {
        if (problem != nullptr) {
            *problem = QStringLiteral("the application key is not \"base64:\" followed by the Base64 text of 32 bytes");
        }
        return std::nullopt;
    }
    return bytes;
}

QByteArray hmacSha256Hex(const QByteArray& key, const QByteArray& data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()), digest, &length);
    return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex();
}

QByteArray aesCbcDecrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& ciphertext) {
    const EVP_CIPHER* cipher = key.size() == 16 ? EVP_aes_128_cbc() : key.size() == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
    const std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    QByteArray plaintext(ciphertext.size() + 16, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                           reinterpret_cast<const unsigned char*>(iv.constData())) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &written,
                          reinterpret_cast<const unsigned char*>(ciphertext.constData()), static_cast<int>(ciphertext.size())) != 1) {
        throw DecryptionError{QStringLiteral("the cipher could not be run")};
    }
    if (EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + written, &last) != 1) {
        throw DecryptionError{QStringLiteral("the padding does not check out")};
    }
    plaintext.resize(written + last);
    return plaintext;
}

QByteArray textMember(const nlohmann::json& payload, const char* name) {
    const auto member = payload.find(name);
    if (member == payload.end() || !member->is_string()) {
        throw DecryptionError{QStringLiteral("the payload has no \"%1\" text").arg(QLatin1String(name))};
    }
    const auto& text = member->get_ref<const std::string&>();
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// Throws DecryptionError. Descriptions name the failing step, never any part of the key.
QString decrypt(const QString& key, const QString& applicationKey) {
    // Whatever else it is (a password, a token sent bare, a key cut short), it is not the
    // service's encrypted payload: that is what the log says, not which decoding step gave up.
    const DecryptionError notPayload{QStringLiteral(
        "the API key is not an encrypted payload (the Base64 text of a JSON object with iv, value and mac)")};
    const std::optional<QByteArray> json = fromBase64(key.toUtf8());
    if (!json) {
        throw notPayload;
    }
    QStringDecoder utf8(QStringConverter::Utf8);
    (void)QString(utf8.decode(*json));
    if (utf8.hasError()) {
        throw notPayload;
    }
    // A payload has no nesting at all: a deep one is refused before the reader, which recurses.
    constexpr std::size_t kPayloadDepth = 2;
    if (runtime::jsonNestingDepth(std::string_view(json->constData(), std::size_t(json->size())),
                                  kPayloadDepth) > kPayloadDepth) {
        throw notPayload;
    }
    const nlohmann::json payload = nlohmann::json::parse(json->constBegin(), json->constEnd(), nullptr, false);
    if (payload.is_discarded() || !payload.is_object()) {
        throw notPayload;
    }
    const QByteArray ivText = textMember(payload, "iv");
    const QByteArray valueText = textMember(payload, "value");
    const QByteArray mac = textMember(payload, "mac");

    QString problem;
    const std::optional<QByteArray> aesKey = applicationKeyBytes(applicationKey, &problem);
    if (!aesKey) {
        throw DecryptionError{problem};
    }
    // The MAC is checked before anything is decrypted, so a forged payload never reaches the
    // cipher and its padding check cannot be used as an oracle.
    const QByteArray expected = hmacSha256Hex(*aesKey, ivText + valueText);
    if (mac.size() != expected.size() || CRYPTO_memcmp(mac.constData(), expected.constData(), static_cast<size_t>(expected.size())) != 0) {
        throw DecryptionError{QStringLiteral("the MAC is invalid")};
    }
    const auto iv = QByteArray::fromBase64Encoding(ivText, QByteArray::AbortOnBase64DecodingErrors);
    if (!iv || iv.decoded.size() != 16) {
        throw DecryptionError{QStringLiteral("the IV is not 16 bytes of Base64")};
    }
    const auto ciphertext = QByteArray::fromBase64Encoding(valueText, QByteArray::AbortOnBase64DecodingErrors);
    if (!ciphertext || ciphertext.decoded.isEmpty() || ciphertext.decoded.size() % 16 != 0) {
        throw DecryptionError{QStringLiteral("the ciphertext is not a whole number of 16-byte blocks")};
    }
    const QString plaintext = QString::fromUtf8(aesCbcDecrypt(*aesKey, *iv, *ciphertext));

    if (!plaintext.startsWith(QStringLiteral("s:"))) {
        return plaintext;
    }
    // PHP's serialised string: s:<length>:"<token>";
    const qsizetype first = plaintext.indexOf(QLatin1Char('"'));
    const qsizetype last = plaintext.lastIndexOf(QLatin1Char('"'));
    if (first < 0) {
        return plaintext;
    }
    if (first == last) {
        throw DecryptionError{QStringLiteral("the serialised token has only one quotation mark")};
    }
    return plaintext.mid(first + 1, last - first - 1);
}

QString decryptOrEmpty(const QString& key, const QString& applicationKey) {
    try {
        return decrypt(key, applicationKey);
    } catch (const DecryptionError& error) {
        qCWarning(lcAuth).noquote() << QStringLiteral("Decryption failed: ") + error.description;
    }
    return {};
}

// One backend exchange for `token`. Statuses of 500 and above (and the 503 of "no connection at
// all") mean the backend could not decide; any other status but 200 is its refusal.
QCoro::Task<KeyVerdict> askBackend(runtime::AppHost* host, QString token) {
    try {
        nlohmann::ordered_json body = nlohmann::ordered_json::object();
        body["token"] = token.toStdString();
        const QVariantMap result = co_await postBackendRequest(host, std::move(body));
        const int status = result.value(QLatin1String("StatusCode")).toInt();
        co_return status == 200 ? KeyVerdict::Accepted : status >= 500 ? KeyVerdict::Unavailable : KeyVerdict::Refused;
    } catch (const std::exception& error) {
        qCWarning(lcAuth).noquote() << QLatin1String("Error ") + QString::fromUtf8(error.what());
    }
    co_return KeyVerdict::Unavailable;
}

} // namespace

QCoro::Task<KeyVerdict> KeyConfirmations::confirm(std::shared_ptr<KeyConfirmations> self,
                                                  runtime::AppHost* host, QString token) {
    using Flight = Outcome<KeyVerdict>;
    if (!self) {
        co_return co_await askBackend(host, token);
    }
    if (const auto joined = self->m_flights.constFind(token); joined != self->m_flights.cend()) {
        const std::shared_ptr<Flight> flight = *joined;
        co_return co_await flight->wait();
    }
    const auto flight = std::make_shared<Flight>();
    self->m_flights.insert(token, flight);
    const KeyVerdict verdict = co_await askBackend(host, token);
    // Forgotten before anyone hears the verdict: a request from now on asks the backend anew.
    self->m_flights.remove(token);
    flight->set(verdict);
    co_return verdict;
}

namespace {

QCoro::Task<KeyVerdict> check(runtime::AppHost* host, std::shared_ptr<KeyConfirmations> confirmations,
                              QString key) {
    if (host == nullptr || !authConfigurationProblem(host).isEmpty()) {
        co_return KeyVerdict::NotSetUp; // said once at start-up; no key can be judged
    }
    const QString token = decryptOrEmpty(key, host->settings().applicationKey);
    if (token.isEmpty()) {
        co_return KeyVerdict::Refused; // the backend never gets an empty or forged token
    }
    co_return co_await KeyConfirmations::confirm(std::move(confirmations), host, token);
}

QCoro::Task<bool> validate(runtime::AppHost* host, std::shared_ptr<KeyConfirmations> confirmations,
                           QString key) {
    co_return co_await check(host, std::move(confirmations), std::move(key)) == KeyVerdict::Accepted;
}

} // namespace

QCoro::Task<bool> ServerService::validateAPIKey(QString key) const {
    return validate(m_host, m_confirmations, std::move(key));
}

QCoro::Task<KeyVerdict> ServerService::checkAPIKey(QString key) const {
    return check(m_host, m_confirmations, std::move(key));
}

QString ServerService::decryptLaravelToken(const QString& key) const {
    return decryptOrEmpty(key, m_host != nullptr ? m_host->settings().applicationKey : QString());
}

namespace {

/// What keeps the settings from judging any key: the sentence for the console and the one for
/// callers. Both empty when nothing does.
struct SetUpProblem {
    QString console;
    QString caller;
};

SetUpProblem setUpProblem(const runtime::AppHost* host) {
    const auto problem = [](const QString& console, const QString& caller) {
        return SetUpProblem{QStringLiteral("Every API key will be refused: ") + console + QLatin1Char('.'),
                            QStringLiteral("The agent is not set up: ") + caller +
                                QStringLiteral(" (see tolvane --check)")};
    };
    if (host == nullptr) {
        return problem(QStringLiteral("the agent has no settings"), QStringLiteral("it has no settings"));
    }
    const runtime::Settings& settings = host->settings();
    QStringList missing;
    QStringList missingShort;
    if (settings.applicationKey.isEmpty()) {
        missing << QStringLiteral("the application key (applicationKey, TOLVANE_APPLICATION_KEY)");
        missingShort << QStringLiteral("no application key");
    }
    if (settings.authBackendHost.isEmpty()) {
        missing << QStringLiteral("the authentication backend (authBackendHost, TOLVANE_AUTH_BACKEND_HOST)");
        missingShort << QStringLiteral("no authentication backend");
    }
    if (!missing.isEmpty()) {
        return problem(QStringLiteral("%1 %2 not set")
                           .arg(missing.join(QStringLiteral(" and ")),
                                missing.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")),
                       missingShort.join(QStringLiteral(" and ")));
    }
    QString text;
    if (!applicationKeyBytes(settings.applicationKey, &text)) {
        return problem(text, text);
    }
    if (runtime::backendHost(settings.authBackendHost, &text).isEmpty()) {
        return problem(QStringLiteral("the authentication backend ") + text,
                       QStringLiteral("the authentication backend ") + text);
    }
    return {};
}

} // namespace

QString authConfigurationProblem(const runtime::AppHost* host) {
    return setUpProblem(host).console;
}

QString notSetUpMessage(const runtime::AppHost* host) {
    return setUpProblem(host).caller;
}

} // namespace app
