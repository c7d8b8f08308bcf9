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
    /// For QML: the error code "cancelJob" answers from now on; empty: it cancels.
    Q_INVOKABLE void setCancelError(const QString& code) { m_cancelError = code; }
    /// For QML: the job id of the last "cancelJob" call, or -1.
    Q_INVOKABLE qint64 lastCancelledJob() const {
        for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
            if (it->method == QStringLiteral("cancelJob")) {
                return it->arguments.toMap().value(QStringLiteral("jobId")).toInteger(-1);
            }
        }
        return -1;
    }
    /// For QML: why "printPdf" fails from now on; empty: it succeeds as job 77.
    Q_INVOKABLE void setPrintRefusal(const QString& message) { m_printRefusal = message; }
    /// For QML: the last "printPdf" call: printerName, width, height, jobName, and whether the
    /// bytes are a PDF ("isPdf").
    Q_INVOKABLE QVariantMap lastPdf() const {
        for (auto it = m_calls.rbegin(); it != m_calls.rend(); ++it) {
            if (it->method == QStringLiteral("printPdf")) {
                const QCborMap arguments = it->arguments.toMap();
                return {{QStringLiteral("printerName"),
                         arguments.value(QStringLiteral("printerName")).toString()},
                        {QStringLiteral("width"), arguments.value(QStringLiteral("width")).toDouble()},
                        {QStringLiteral("height"), arguments.value(QStringLiteral("height")).toDouble()},
                        {QStringLiteral("jobName"), arguments.value(QStringLiteral("jobName")).toString()},
                        {QStringLiteral("isPdf"),
                         arguments.value(QStringLiteral("pdfBytes")).toByteArray().startsWith("%PDF-")}};
            }
        }
        return {};
    }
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
        } else if (call.method == QStringLiteral("printPdf")) {
            if (m_printRefusal.isEmpty()) {
                result.success(QCborMap{
                    {QStringLiteral("status"), QStringLiteral("success")},
                    {QStringLiteral("jobName"), call.arguments.toMap().value(QStringLiteral("jobName"))},
                    {QStringLiteral("jobId"), 77}});
            } else {
                result.error(QStringLiteral("PRINT_FAILED"), m_printRefusal);
            }
        } else if (call.method == QStringLiteral("cancelJob")) {
            if (m_cancelError.isEmpty()) {
                result.success(
                    QCborMap{{QStringLiteral("id"), call.arguments.toMap().value(QStringLiteral("jobId"))},
                             {QStringLiteral("state"), QStringLiteral("canceled")}});
            } else {
                result.error(m_cancelError, QStringLiteral("The job has already finished"));
            }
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
            result.error(QStringLiteral("DEFAULT_NOT_SET"),
                         QStringLiteral("Failed to set system default printer: not saved"));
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
    QString m_cancelError;
    QString m_printRefusal;
    bool m_holding = false;
    std::vector<runtime::MethodResult> m_waiting;
    std::vector<runtime::MethodCall> m_calls;
};
