/*
 * Reads, writes and deletes texts in the desktop's Secret Service over D-Bus, on behalf of a
 * method channel. SecureStoragePlugin::handle() checks the arguments and starts the coroutine
 * serve(), which runs readValue(), writeValue() or deleteValue() and turns a thrown StoreFailure
 * into the channel's error answer. Every awaited call to the store goes through callStore(), so
 * failed and too short replies are dealt with in one place. Locked items and collections are
 * opened by unlock(), and completePrompt() waits for the user where the store wants to ask.
 * Nothing blocks the event loop while an answer is outstanding.
 */
#include "secure_storage_plugin.h"

#include "runtime/method_channel.h"

#include <QCborMap>
#include <QCoroDBusPendingCall>
#include <QCoroSignal>
#include <QCoroTask>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <chrono>
#include <memory>

namespace plugins::secret_service {

// The Secret Service's transfer form of one secret: (oayays).
struct Secret {
    // The order and types of the fields mirror the signature: an object path (o), two byte arrays
    // (ay, ay) and a string (s).
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

// Qt derives the D-Bus signature from what is streamed here, so the order must stay that of
// (oayays) and match operator>> below.
QDBusArgument& operator<<(QDBusArgument& argument, const Secret& secret) {
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Secret& secret) {
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

using StringMap = QMap<QString, QString>;
using ObjectPathList = QList<QDBusObjectPath>;

} // namespace plugins::secret_service

// The macro specialises a Qt template and has to stand at global scope, which is why the namespace
// is closed before it and opened again after it.
Q_DECLARE_METATYPE(plugins::secret_service::Secret)

namespace plugins::secret_service {

namespace {

const QString kService = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kSessionInterface = QStringLiteral("org.freedesktop.Secret.Session");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
// D-Bus has no null object path; the Secret Service sends "/" where there is no object or no
// prompt.
const QString kNoObject = QStringLiteral("/");
// Marks our items among everything else in the user's keyring.
const QString kSchema = QStringLiteral("org.tolvane.SecureStorage");

// Applies to each call, not to a whole operation: a write makes at least four calls, each with its
// own ten seconds. Waiting for a prompt is timed separately below.
constexpr int kCallTimeoutMs = 10000;
// An unlock prompt waits for the user to type a password.
constexpr std::chrono::minutes kPromptTimeout{2};

// Thrown inside the coroutines, passed on through each co_await and caught in serve(), which hands
// both texts to the caller.
struct StoreFailure {
    QString code;
    QString message;
};

StoreFailure noSecretStore(const QString& why) {
    return {
        QStringLiteral("NO_SECRET_STORE"),
        QStringLiteral("No secret store is available: %1. Values are kept only in the desktop's secret store "
                       "(GNOME Keyring, KWallet or another Secret Service).")
            .arg(why)};
}

// Sorts D-Bus error names into three codes: no store present, store locked, and anything else. The
// prefix test on "Spawn" covers the family of errors raised when the bus cannot start the service,
// for instance "org.freedesktop.DBus.Error.Spawn.ChildExited".
StoreFailure failureFrom(const QDBusMessage& reply) {
    const QString name = reply.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
        name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn"))) {
        return noSecretStore(QStringLiteral("nothing answers as %1 on the session bus").arg(kService));
    }
    if (name == QLatin1String("org.freedesktop.Secret.Error.IsLocked")) {
        return {QStringLiteral("SECRET_STORE_LOCKED"), QStringLiteral("The secret store is locked")};
    }
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
        return {QStringLiteral("SECRET_STORE_ERROR"),
                QStringLiteral("The secret store did not answer in time")};
    }
    // Both texts go into one arg() call, so a "%2" inside the store's own message is not taken for
    // a placeholder.
    return {QStringLiteral("SECRET_STORE_ERROR"),
            QStringLiteral("The secret store refused the request: %1 (%2)").arg(reply.errorMessage(), name)};
}

StoreFailure unexpectedAnswer(const QString& method) {
    return {QStringLiteral("SECRET_STORE_ERROR"),
            QStringLiteral("The secret store gave an unexpected answer to %1").arg(method)};
}

// Searching and creating both use this map, so they must agree on it. Changing a name or the
// schema would leave values stored earlier impossible to find.
StringMap attributesFor(const QString& key) {
    return {{QStringLiteral("xdg:schema"), kSchema}, {QStringLiteral("key"), key}};
}

// Braced argument lists stay out of co_await expressions below: GCC 12 cannot keep an
// initializer list's array in a coroutine frame ("array used as initializer").
QCoro::Task<QDBusMessage> callStore(QDBusConnection bus, QString path, QString interface, QString method,
                                    QVariantList arguments, int minimumAnswers) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    const QDBusPendingCall pending = bus.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await pending;
    // A failed or timed-out call also ends the wait, but with an error message instead of a reply;
    // failureFrom() reads its error name.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw failureFrom(reply);
    }
    // Callers read the answers with at(), which must not go past the end: if 2 are asked for and 1
    // arrives, this throws before anyone indexes the list.
    if (reply.arguments().size() < minimumAnswers) {
        throw unexpectedAnswer(method);
    }
    co_return reply;
}

// Receives the prompt's one "Completed" signal, whether or not anyone waits for it yet.
class PromptWaiter : public QObject {
    Q_OBJECT
public:
    // Remembers a signal that came before anyone awaited finished(), which would otherwise be
    // lost.
    bool done = false;
    bool dismissed = false;

public Q_SLOTS:
    void completed(bool wasDismissed, const QDBusVariant& /*result*/) {
        // Both flags are set before the signal goes out, because finished() may resume
        // completePrompt(), which then reads `dismissed`.
        done = true;
        dismissed = wasDismissed;
        Q_EMIT finished();
    }

Q_SIGNALS:
    void finished();
};

// Connects the prompt's "Completed" signal to a waiter for as long as this lives.
class PromptSubscription {
public:
    PromptSubscription(QDBusConnection bus, QString path, PromptWaiter* waiter)
        : m_bus(std::move(bus))
        , m_path(std::move(path))
        , m_waiter(waiter) {
        m_bus.connect(kService, m_path, kPromptInterface, QStringLiteral("Completed"), m_waiter,
                      kCompletedSlot);
    }
    // Must run while the waiter still exists, as the waiter is named in the disconnect.
    ~PromptSubscription() {
        m_bus.disconnect(kService, m_path, kPromptInterface, QStringLiteral("Completed"), m_waiter,
                         kCompletedSlot);
    }
    // A copy's destructor would cut the connection that the original still relies on.
    PromptSubscription(const PromptSubscription&) = delete;
    PromptSubscription& operator=(const PromptSubscription&) = delete;

private:
    // Qt matches slots by this text, so it has to follow the signature of
    // PromptWaiter::completed(); a const reference counts as the plain type.
    static constexpr const char* kCompletedSlot = SLOT(completed(bool, QDBusVariant));
    QDBusConnection m_bus;
    QString m_path;
    PromptWaiter* m_waiter;
};

// Shows the store's prompt (for instance its unlock dialog) and waits for the user's answer.
QCoro::Task<> completePrompt(QDBusConnection bus, QDBusObjectPath prompt) {
    // "/" means that the store has nothing to ask, so callers can pass on any prompt path they
    // were given without checking it first.
    if (prompt.path() == kNoObject) {
        co_return;
    }
    // Declared before the subscription and therefore destroyed after it, so the subscription can
    // still disconnect from a living waiter, also when an exception leaves this function.
    auto waiter = std::make_unique<PromptWaiter>();
    // Subscribed before "Prompt" is called: a quick answer could otherwise be signalled before
    // anyone listens.
    const auto subscription = std::make_unique<PromptSubscription>(bus, prompt.path(), waiter.get());
    const QVariantList noWindow{QString()};
    co_await callStore(bus, prompt.path(), kPromptInterface, QStringLiteral("Prompt"), noWindow, 0);
    // The signal may already have come while the call above was answered.
    if (!waiter->done) {
        // The awaited optional is empty when the two minutes run out. Control does not return to
        // the event loop between the check of `done` and this wait, so the signal cannot slip
        // through in between.
        const bool answered =
            (co_await qCoro(waiter.get(), &PromptWaiter::finished, kPromptTimeout)).has_value();
        if (!answered) {
            // Asks the store to take the unanswered dialog away. The reply is not awaited, since
            // the failure is reported either way.
            bus.asyncCall(QDBusMessage::createMethodCall(kService, prompt.path(), kPromptInterface,
                                                         QStringLiteral("Dismiss")));
            throw StoreFailure{
                QStringLiteral("SECRET_STORE_LOCKED"),
                QStringLiteral("The secret store stayed locked: nobody answered its prompt in time")};
        }
    }
    if (waiter->dismissed) {
        throw StoreFailure{QStringLiteral("SECRET_STORE_LOCKED"),
                           QStringLiteral("The secret store stayed locked: its prompt was dismissed")};
    }
}

// "Unlock" answers with the objects opened without asking and a prompt for the rest. Only the
// prompt is used here; a dismissed or unanswered one throws, so callers go on only after it has
// completed.
QCoro::Task<> unlock(QDBusConnection bus, ObjectPathList objects) {
    const QVariantList arguments{QVariant::fromValue(objects)};
    const QDBusMessage reply =
        co_await callStore(bus, kServicePath, kServiceInterface, QStringLiteral("Unlock"), arguments, 2);
    co_await completePrompt(bus, qdbus_cast<QDBusObjectPath>(reply.arguments().at(1)));
}

// Our items for `key`, unlocked.
QCoro::Task<ObjectPathList> findItems(QDBusConnection bus, QString key) {
    const QVariantList arguments{QVariant::fromValue(attributesFor(key))};
    const QDBusMessage reply =
        co_await callStore(bus, kServicePath, kServiceInterface, QStringLiteral("SearchItems"), arguments, 2);
    // "SearchItems" answers with two lists, the unlocked matches first and the locked ones second.
    // With one of each, the locked one is opened and the result holds both; if unlocking fails,
    // the exception ends the search and neither is returned.
    auto items = qdbus_cast<ObjectPathList>(reply.arguments().at(0));
    const auto locked = qdbus_cast<ObjectPathList>(reply.arguments().at(1));
    if (!locked.isEmpty()) {
        co_await unlock(bus, locked);
        items += locked;
    }
    co_return items;
}

// A session that closes itself when the call is over, however it ends.
class Session {
public:
    Session(QDBusConnection bus, QDBusObjectPath path)
        : m_bus(std::move(bus))
        , m_path(std::move(path)) {}
    // A destructor cannot await, so "Close" is sent without waiting for its reply.
    ~Session() {
        m_bus.asyncCall(QDBusMessage::createMethodCall(kService, m_path.path(), kSessionInterface,
                                                       QStringLiteral("Close")));
    }
    // A copy would close the session while the original is still in use.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    [[nodiscard]] const QDBusObjectPath& path() const { return m_path; }

private:
    QDBusConnection m_bus;
    QDBusObjectPath m_path;
};

// "plain": the secret crosses the user's own session bus unencrypted, as libsecret's
// default does; the bus is private to the user.
QCoro::Task<std::unique_ptr<Session>> openSession(QDBusConnection bus) {
    const QVariantList arguments{QStringLiteral("plain"), QVariant::fromValue(QDBusVariant(QString()))};
    const QDBusMessage reply =
        co_await callStore(bus, kServicePath, kServiceInterface, QStringLiteral("OpenSession"), arguments, 2);
    // The first answer is the output of the key negotiation, which "plain" does not need; the
    // second is the session's path. The session is returned by pointer because it can be neither
    // copied nor moved.
    co_return std::make_unique<Session>(bus, qdbus_cast<QDBusObjectPath>(reply.arguments().at(1)));
}

// A key without an item gives null, not an error. The session stays open until the function ends,
// because "GetSecret" needs its path.
QCoro::Task<QCborValue> readValue(QDBusConnection bus, QString key) {
    const std::unique_ptr<Session> session = co_await openSession(bus);
    const ObjectPathList items = co_await findItems(bus, key);
    if (items.isEmpty()) {
        co_return QCborValue(QCborValue::Null);
    }
    const QVariantList arguments{QVariant::fromValue(session->path())};
    // If several items match, the first one answers; unlocked matches stand before those that had
    // to be unlocked.
    const QDBusMessage reply = co_await callStore(bus, items.first().path(), kItemInterface,
                                                  QStringLiteral("GetSecret"), arguments, 1);
    const auto secret = qdbus_cast<Secret>(reply.arguments().at(0));
    co_return QCborValue(QString::fromUtf8(secret.value));
}

// The steps depend on each other: the secret names the open session, and the collection must be
// found and unlocked before an item can be created in it.
QCoro::Task<> writeValue(QDBusConnection bus, QString key, QString value) {
    const std::unique_ptr<Session> session = co_await openSession(bus);
    const QVariantList aliasName{QStringLiteral("default")};
    const QDBusMessage alias =
        co_await callStore(bus, kServicePath, kServiceInterface, QStringLiteral("ReadAlias"), aliasName, 1);
    const auto collection = qdbus_cast<QDBusObjectPath>(alias.arguments().at(0));
    // "/" is how the store says that no collection carries the alias "default".
    if (collection.path() == kNoObject || collection.path().isEmpty()) {
        throw StoreFailure{QStringLiteral("SECRET_STORE_ERROR"),
                           QStringLiteral("The secret store has no default collection to keep the value in")};
    }
    const ObjectPathList toUnlock{collection};
    // Called without checking the lock state first: for an open collection the store returns "/"
    // as the prompt and completePrompt() comes back at once.
    co_await unlock(bus, toUnlock);

    QVariantMap properties;
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Label"),
                      QStringLiteral("Tolvane: %1").arg(key));
    // The same attributes that findItems() searches by; they also decide which existing item is
    // replaced.
    properties.insert(QStringLiteral("org.freedesktop.Secret.Item.Attributes"),
                      QVariant::fromValue(attributesFor(key)));
    const Secret secret{session->path(), {}, value.toUtf8(), QStringLiteral("text/plain; charset=utf8")};
    // replace = true: an item with the same attributes is overwritten, not duplicated.
    const QVariantList arguments{QVariant::fromValue(properties), QVariant::fromValue(secret), true};
    const QDBusMessage reply = co_await callStore(bus, collection.path(), kCollectionInterface,
                                                  QStringLiteral("CreateItem"), arguments, 2);
    // "CreateItem" answers with the item and a prompt. The item is "/" when the store has to ask
    // the user first, and the value is stored only after that prompt completes.
    if (qdbus_cast<QDBusObjectPath>(reply.arguments().at(0)).path() == kNoObject) {
        co_await completePrompt(bus, qdbus_cast<QDBusObjectPath>(reply.arguments().at(1)));
    }
}

// Removes every match, one after another, so duplicates go too. With no match it does nothing and
// the call still succeeds. A failure partway ends the loop, and the items before it stay deleted.
QCoro::Task<> deleteValue(QDBusConnection bus, QString key) {
    const ObjectPathList items = co_await findItems(bus, key);
    for (const QDBusObjectPath& item : items) {
        const QDBusMessage reply =
            co_await callStore(bus, item.path(), kItemInterface, QStringLiteral("Delete"), QVariantList(), 1);
        co_await completePrompt(bus, qdbus_cast<QDBusObjectPath>(reply.arguments().at(0)));
    }
}

// The parameters are taken by value because the coroutine goes on after handle() has returned;
// references to the caller's objects would dangle after the first suspension.
QCoro::Task<> serve(QDBusConnection bus, QString method, QString key, QString value,
                    runtime::MethodResult result) {
    try {
        if (!bus.isConnected()) {
            throw noSecretStore(QStringLiteral("there is no D-Bus session bus"));
        }
        if (method == QLatin1String("read")) {
            result.success(co_await readValue(bus, key));
        } else if (method == QLatin1String("write")) {
            co_await writeValue(bus, key, value);
            result.success();
        } else {
            // handle() lets only three methods through, so what is left here is "delete".
            co_await deleteValue(bus, key);
            result.success();
        }
    } catch (const StoreFailure& failure) {
        result.error(failure.code, failure.message);
    }
}

} // namespace

} // namespace plugins::secret_service

namespace plugins {

SecureStoragePlugin::SecureStoragePlugin(runtime::BinaryMessenger* messenger, QDBusConnection bus,
                                         QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus)) {
    // Qt must know how to stream these types before they can go into a D-Bus message, so they are
    // registered before the handler is installed.
    qDBusRegisterMetaType<secret_service::Secret>();
    qDBusRegisterMetaType<secret_service::StringMap>();
    qDBusRegisterMetaType<secret_service::ObjectPathList>();
    runtime::MethodChannel(messenger, QLatin1String(kChannel))
        .setMethodCallHandler([this](const runtime::MethodCall& call,
                                     const runtime::MethodResult& result) { handle(call, result); },
                              this);
}

void SecureStoragePlugin::registerWithRegistrar(runtime::PluginRegistrar* registrar) {
    new SecureStoragePlugin(registrar->messenger(), QDBusConnection::sessionBus(), registrar);
}

// The method is checked first, so an unknown one gets "not implemented" whatever its arguments
// are. Then the key is checked for all three methods and the value for "write" alone.
void SecureStoragePlugin::handle(const runtime::MethodCall& call, const runtime::MethodResult& result) const {
    const bool isWrite = call.method == QLatin1String("write");
    if (call.method != QLatin1String("read") && !isWrite && call.method != QLatin1String("delete")) {
        result.notImplemented();
        return;
    }
    // Arguments that are not a map become an empty one; the key is then undefined and is rejected
    // by the check below.
    const QCborMap arguments = call.arguments.toMap();
    const QCborValue key = arguments.value(QStringLiteral("key"));
    if (!key.isString() || key.toString().isEmpty()) {
        result.error(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("\"key\" must be a non-empty text"));
        return;
    }
    const QCborValue value = arguments.value(QStringLiteral("value"));
    // A missing value is undefined and fails this test, while an empty text passes and is stored
    // as such.
    if (isWrite && !value.isString()) {
        result.error(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("\"value\" must be a text"));
        return;
    }
    // Runs on until the store answers; it holds copies only, so it outlives this plug-in safely.
    secret_service::serve(m_bus, call.method, key.toString(), value.toString(), result);
}

} // namespace plugins

#include "secure_storage_plugin.moc"
