#include "backend_client.h"

#include "app/auth/outcome.h"

#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace app {

namespace {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificates = std::vector<std::unique_ptr<X509, X509Free>>;

// Reads every PEM certificate in `path`; a description of what is wrong when there is none.
Certificates readCertificates(const QString& path, QString* problem) {
    Certificates certificates;
    QFile file(path);
    if (!file.exists()) {
        *problem = QStringLiteral("the CA file of the authentication backend does not exist: ") + path;
        return certificates;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("the CA file of the authentication backend cannot be read: ") + path;
        return certificates;
    }
    const QByteArray pem = file.readAll();
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())), BIO_free);
    while (bio) {
        X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (certificate == nullptr) {
            break;
        }
        certificates.emplace_back(certificate);
    }
    if (certificates.empty()) {
        *problem = QStringLiteral("the CA file of the authentication backend holds no PEM certificate: ") + path;
    }
    return certificates;
}

// Adds the extra CAs to the trust store of a new TLS connection; libcurl has loaded the
// system's CAs into it already, and verifies the chain and the host name after this.
CURLcode addCertificates(CURL* /*easy*/, void* sslContext, void* certificates) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
    for (const auto& certificate : *static_cast<const Certificates*>(certificates)) {
        X509_STORE_add_cert(store, certificate.get()); // takes its own reference; a duplicate is no error
    }
    return CURLE_OK;
}

struct Transfer {
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    QByteArray received;
    bool tooLarge = false;
    std::chrono::milliseconds limit{0};
    char error[CURL_ERROR_SIZE] = {};
    Outcome<BackendAnswer> outcome;

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
    }
};

size_t receive(char* data, size_t size, size_t count, void* transfer) {
    auto* self = static_cast<Transfer*>(transfer);
    const size_t bytes = size * count;
    if (self->received.size() + static_cast<qsizetype>(bytes) > BackendClient::kMaxAnswerBytes) {
        self->tooLarge = true;
        return 0; // libcurl ends the transfer with a write error
    }
    self->received.append(data, static_cast<qsizetype>(bytes));
    return bytes;
}

BackendAnswer answerOf(Transfer& transfer, CURLcode result) {
    BackendAnswer answer;
    if (result == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        answer.status = static_cast<int>(status);
        answer.body = std::move(transfer.received);
        return answer;
    }
    if (result == CURLE_OPERATION_TIMEDOUT) {
        answer.failure = QStringLiteral("the authentication backend did not answer within %1 ms").arg(transfer.limit.count());
    } else if (transfer.tooLarge) {
        answer.failure = QStringLiteral("the authentication backend's answer is larger than %1 bytes").arg(BackendClient::kMaxAnswerBytes);
    } else {
        const QString detail = transfer.error[0] != '\0' ? QString::fromUtf8(transfer.error) : QString::fromUtf8(curl_easy_strerror(result));
        answer.failure = QStringLiteral("the authentication backend could not be reached: ") + detail;
    }
    return answer;
}

// Sockets are watched from the event loop; notifiers go through deleteLater because libcurl may
// drop a socket while its own notifier is being delivered.
struct Watch {
    QSocketNotifier* read = nullptr;
    QSocketNotifier* write = nullptr;
};

void dropNotifier(QSocketNotifier*& notifier) {
    if (notifier != nullptr) {
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
}

} // namespace

struct BackendClient::Private {
    BackendClient* q;
    QString caFile;
    bool certificatesRead = false;
    Certificates certificates;
    QString caProblem;
    bool multiplexes = false; // the last answer came over HTTP/2 (or 3)
    CURLM* multi = nullptr;
    QTimer timer;
    std::unordered_map<curl_socket_t, Watch> watches;
    std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;

    static int onSocket(CURL* /*easy*/, curl_socket_t socket, int what, void* self, void* /*socketData*/) {
        static_cast<Private*>(self)->watch(socket, what);
        return 0;
    }

    // libcurl asks for a wake-up after `ms` (-1: none). Never drive libcurl from inside its own
    // callback: the timer does it from the event loop.
    static int onTimer(CURLM* /*multi*/, long ms, void* self) {
        auto* d = static_cast<Private*>(self);
        if (ms < 0) {
            d->timer.stop();
        } else {
            d->timer.start(static_cast<int>(std::min<long>(ms, std::numeric_limits<int>::max())));
        }
        return 0;
    }

    void watch(curl_socket_t socket, int what) {
        Watch& watch = watches[socket];
        if (what == CURL_POLL_REMOVE) {
            dropNotifier(watch.read);
            dropNotifier(watch.write);
            watches.erase(socket);
            return;
        }
        // Made once per socket and switched on and off as libcurl's interest moves between
        // reading and writing, which it does several times in every exchange.
        const auto ensure = [this, socket](QSocketNotifier*& notifier, QSocketNotifier::Type type, bool wanted) {
            if (notifier == nullptr) {
                if (!wanted) {
                    return;
                }
                notifier = new QSocketNotifier(static_cast<qintptr>(socket), type);
                const int flag = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
                QObject::connect(notifier, &QSocketNotifier::activated, q, [this, socket, flag] { drive(socket, flag); });
            }
            notifier->setEnabled(wanted);
        };
        ensure(watch.read, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        ensure(watch.write, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
    }

    void drive(curl_socket_t socket, int flags) {
        int stillRunning = 0;
        curl_multi_socket_action(multi, socket, flags, &stillRunning);
        finishDone();
    }

    // Hands out the answers only after libcurl's bookkeeping is done: a waiter that resumes may
    // start the next exchange on this client at once.
    void finishDone() {
        std::vector<std::pair<std::shared_ptr<Transfer>, BackendAnswer>> done;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) {
                continue;
            }
            const auto found = running.find(message->easy_handle);
            if (found == running.end()) {
                continue;
            }
            std::shared_ptr<Transfer> transfer = found->second;
            running.erase(found);
            const CURLcode result = message->data.result;
            long version = 0;
            if (result == CURLE_OK && curl_easy_getinfo(transfer->easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK) {
                multiplexes = version == CURL_HTTP_VERSION_2_0 || version == CURL_HTTP_VERSION_3;
            }
            curl_multi_remove_handle(multi, transfer->easy);
            BackendAnswer answer = answerOf(*transfer, result);
            done.emplace_back(std::move(transfer), std::move(answer));
        }
        for (auto& [transfer, answer] : done) {
            transfer->outcome.set(std::move(answer));
        }
    }

    bool readCertificatesOnce() {
        if (!certificatesRead && !caFile.isEmpty()) {
            certificates = readCertificates(caFile, &caProblem);
        }
        certificatesRead = true;
        return caProblem.isEmpty();
    }
};

BackendClient::BackendClient(QString caFile, QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {
    static std::once_flag initialised;
    std::call_once(initialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    d->q = this;
    d->caFile = std::move(caFile);
    d->multi = curl_multi_init();
    d->timer.setSingleShot(true);
    QObject::connect(&d->timer, &QTimer::timeout, this, [this] { d->drive(CURL_SOCKET_TIMEOUT, 0); });
    curl_multi_setopt(d->multi, CURLMOPT_SOCKETFUNCTION, &Private::onSocket);
    curl_multi_setopt(d->multi, CURLMOPT_SOCKETDATA, d.get());
    curl_multi_setopt(d->multi, CURLMOPT_TIMERFUNCTION, &Private::onTimer);
    curl_multi_setopt(d->multi, CURLMOPT_TIMERDATA, d.get());
    curl_multi_setopt(d->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(d->multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxConnections);
    curl_multi_setopt(d->multi, CURLMOPT_MAXCONNECTS, kMaxConnections); // idle ones kept for reuse
}

BackendClient::~BackendClient() {
    // Exchanges still under way fail, told from the event loop: their waiters must not run inside
    // this destructor.
    std::vector<std::shared_ptr<Transfer>> unfinished;
    for (auto& [easy, transfer] : d->running) {
        curl_multi_remove_handle(d->multi, easy);
        unfinished.push_back(transfer);
    }
    d->running.clear();
    curl_multi_setopt(d->multi, CURLMOPT_SOCKETFUNCTION, nullptr);
    curl_multi_setopt(d->multi, CURLMOPT_TIMERFUNCTION, nullptr);
    for (auto& [socket, watch] : d->watches) {
        dropNotifier(watch.read);
        dropNotifier(watch.write);
    }
    d->watches.clear();
    curl_multi_cleanup(d->multi);
    if (!unfinished.empty() && QCoreApplication::instance() != nullptr) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [unfinished = std::move(unfinished)] {
                for (const auto& transfer : unfinished) {
                    BackendAnswer answer;
                    answer.failure = QStringLiteral("the agent closed its connection to the authentication backend");
                    transfer->outcome.set(std::move(answer));
                }
            },
            Qt::QueuedConnection);
    }
}

QString BackendClient::caFile() const {
    return d->caFile;
}

QCoro::Task<BackendAnswer> BackendClient::post(QUrl url, QByteArray json, std::chrono::milliseconds limit) {
    if (!d->readCertificatesOnce()) {
        co_return BackendAnswer{0, {}, d->caProblem};
    }
    auto transfer = std::make_shared<Transfer>();
    transfer->limit = limit;
    transfer->easy = curl_easy_init();
    CURL* easy = transfer->easy;
    if (easy == nullptr) {
        co_return BackendAnswer{0, {}, QStringLiteral("the HTTPS client could not be made")};
    }
    transfer->headers = curl_slist_append(transfer->headers, "Content-Type: application/json");
    transfer->headers = curl_slist_append(transfer->headers, "Expect:"); // no 100-continue round trip
    const QByteArray target = url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, target.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_PROXY, ""); // straight to the backend, whatever the environment says
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // At least 1 ms: libcurl reads 0 as "no limit".
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max<long>(1, static_cast<long>(limit.count())));
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_2TLS);
    // Once the backend is known to speak HTTP/2, a burst waits for a connection under way to
    // share it rather than opening one each. Waiting before that would queue every new
    // connection of an HTTP/1.1 backend behind the handshake of the one before.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, d->multiplexes ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // The system's CAs from the bundle file only, not also from the certificate folder: a trust
    // store from a file alone is built once and kept, where one from a folder is built again for
    // every new connection (about a tenth of a second of CPU on a busy machine, in the event loop).
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    if (!d->certificates.empty()) {
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &addCertificates);
        // libcurl keeps the system's trust store of this client's connections, parsed once; the
        // extra CAs are added to it (again, harmlessly) by each new connection. It is never
        // shared with a client of another CA file.
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &d->certificates);
    }
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, json.constData());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &receive);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Tolvane/1.0");

    d->running.emplace(easy, transfer);
    if (curl_multi_add_handle(d->multi, easy) != CURLM_OK) {
        d->running.erase(easy);
        co_return BackendAnswer{0, {}, QStringLiteral("the HTTPS client could not start the exchange")};
    }
    // Only the transfer is touched after this: the client may be gone when the answer comes.
    co_return co_await transfer->outcome.wait();
}

} // namespace app
