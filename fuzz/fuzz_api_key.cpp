// API-key decryption: Base64 of a JSON payload, its MAC, AES-256-CBC and PKCS#7 padding. Any
// input gives a token or the empty text; the console lines that explain a refusal are dropped.
#include "app/auth/server_service.h"

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The host the key check reads its settings from.
class FuzzHost : public runtime::AppHost {
public:
    FuzzHost() {
        // The application key the seed keys were made with (32 bytes of "k"; see scripts/fuzz).
        m_settings.applicationKey = QStringLiteral("base64:") + QByteArray(32, 'k').toBase64();
    }
    printing::PrintService* printService() override { return nullptr; }
    [[nodiscard]] const runtime::Settings& settings() const override { return m_settings; }
    [[nodiscard]] const runtime::Connectivity& connectivity() const override { return m_connectivity; }
    QObject* scope() override { return &m_scope; }
    QQmlEngine* qmlEngine() override { return nullptr; }
    bool showRoot(const QUrl& /*url*/) override { return false; }

private:
    runtime::Settings m_settings;
    runtime::Connectivity m_connectivity{QString(), false};
    QObject m_scope;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    const int devNull = ::open("/dev/null", O_WRONLY);
    ::dup2(devNull, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString key = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static FuzzHost host;
    (void)app::ServerService(&host).decryptLaravelToken(key);
    return 0;
}
