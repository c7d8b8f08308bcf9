#pragma once

// A stand-in for the host's print service on the printing channel: answers each method from a
// script, records every call, and can hold "printerlist" answers back to show a load in flight.

#include "app/printing/job_events.h"
#include "runtime/binary_messenger.h"
#include "runtime/method_channel.h"

#include <QCborArray>
#include <QCborMap>
#include <QObject>
#include <QVariantList>

#include <algorithm>
#include <vector>

class FakePrintingChannel : public QObject {
    Q_OBJECT
public:
    /// How the fake answers one method.
    struct Answer {
        enum class Kind { Value, ChannelError, NotImplemented, SchedulerDown };
        Kind kind = Kind::Value;
        QCborValue value;
    };

    explicit FakePrintingChannel(runtime::BinaryMessenger* messenger, QObject* parent = nullptr)
        : QObject(parent)
        , m_channel(messenger, QStringLiteral("com.vavoviza.printing")) {
        install();
    }

    void install() {
        m_channel.setMethodCallHandler(
            [this](const runtime::MethodCall& call, const runtime::MethodResult& result) { handle(call, result); },
            this);
    }

    void answerPrinterList(Answer answer) { m_printerList = std::move(answer); }
    void answerSetDefault(Answer answer) { m_setDefault = std::move(answer); }

    static Answer value(QCborValue value) { return {Answer::Kind::Value, std::move(value)}; }
    static Answer channelError() { return {Answer::Kind::ChannelError, {}}; }
    static Answer notImplemented() { return {Answer::Kind::NotImplemented, {}}; }
    static Answer schedulerDown() { return {Answer::Kind::SchedulerDown, {}}; }

    /// While held, "printerlist" calls wait until release().
    Q_INVOKABLE void hold() { m_holding = true; }
    Q_INVOKABLE void release() {
        m_holding = false;
        const auto waiting = std::move(m_waiting);
        m_waiting.clear();
        for (const auto& result : waiting) {
            reply(m_printerList, result);
        }
    }

    /// For QML: the next "printerlist" answers with these records.
    Q_INVOKABLE void setPrinters(const QVariantList& records) {
        m_printerList = value(QCborArray::fromVariantList(records));
    }
    /// For QML: whether the native side accepts a new default printer.
    Q_INVOKABLE void setDefaultAccepted(bool accepted) { m_setDefault = value(QCborValue(accepted)); }
    Q_INVOKABLE int callCount(const QString& method) const {
        return int(std::count_if(m_calls.begin(), m_calls.end(),
                                 [&](const runtime::MethodCall& call) { return call.method == method; }));
    }
    Q_INVOKABLE QString lastDefaultPrinter() const {
        for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
            if (it->method == QStringLiteral("setDefaultPrinter")) {
                return it->arguments.toMap().value(QStringLiteral("printerName")).toString();
            }
        }
        return {};
    }
    Q_INVOKABLE void clearCalls() { m_calls.clear(); }

    /// For QML: what "recentJobs" answers from now on.
    Q_INVOKABLE void setRecentJobs(const QVariantList& jobs) { m_recentJobs = value(QCborArray::fromVariantList(jobs)); }
    /// For QML: what the client side hears when a print through this agent succeeds.
    Q_INVOKABLE void announceJob() { app::JobEvents::instance()->notify(); }

    [[nodiscard]] const std::vector<runtime::MethodCall>& calls() const { return m_calls; }

private:
    void handle(const runtime::MethodCall& call, const runtime::MethodResult& result) {
        m_calls.push_back(call);
        if (call.method == QStringLiteral("printerlist")) {
            if (m_holding) {
                m_waiting.push_back(result);
                return;
            }
            reply(m_printerList, result);
        } else if (call.method == QStringLiteral("setDefaultPrinter")) {
            reply(m_setDefault, result);
        } else if (call.method == QStringLiteral("recentJobs")) {
            reply(m_recentJobs, result);
        } else {
            result.notImplemented();
        }
    }

    static void reply(const Answer& answer, const runtime::MethodResult& result) {
        switch (answer.kind) {
        case Answer::Kind::Value:
            result.success(answer.value);
            break;
        case Answer::Kind::ChannelError:
            result.error(QStringLiteral("SHELL_ERROR"), QStringLiteral("lpoptions failed"));
            break;
        case Answer::Kind::NotImplemented:
            result.notImplemented();
            break;
        case Answer::Kind::SchedulerDown:
            result.error(QStringLiteral("CUPS_UNAVAILABLE"), QStringLiteral("CUPS scheduler unavailable"));
            break;
        }
    }

    runtime::MethodChannel m_channel;
    Answer m_printerList = value(QCborArray());
    Answer m_setDefault = value(QCborValue(true));
    Answer m_recentJobs = value(QCborArray());
    bool m_holding = false;
    std::vector<runtime::MethodResult> m_waiting;
    std::vector<runtime::MethodCall> m_calls;
};
