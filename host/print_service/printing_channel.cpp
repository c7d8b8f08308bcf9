#include "printing_channel.h"

#include "document_worker/worker_pool.h"
#include "event_forwarder.h"
#include "print_service_thread.h"
#include "runtime/method_channel.h"
#include "runtime/view_controller.h"

#include <QApplication>
#include <QMainWindow>

namespace host {

namespace {

runtime::Engine* findEngine() {
    if (QApplication::instance() != nullptr && qobject_cast<QApplication*>(QApplication::instance()) != nullptr) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget* widget : windows) {
            auto* window = qobject_cast<QMainWindow*>(widget);
            if (window == nullptr) {
                continue;
            }
            // The first main window decides: its content must be the runtime's view controller.
            auto* controller = qobject_cast<runtime::ViewController*>(window->centralWidget());
            return controller != nullptr ? controller->engine() : nullptr;
        }
    }
    return runtime::Engine::headless();
}

} // namespace

void installPrintingChannel() {
    runtime::Engine* engine = findEngine();
    if (engine == nullptr) {
        return;
    }
    // Documents from outside are prepared in workers under the limits of the settings; the first
    // ones start now, so the first print finds them waiting.
    documentworker::WorkerPool::Options workers;
    workers.limits.addressSpaceBytes = engine->settings().workerMemoryBytes;
    workers.limits.cpuSeconds = engine->settings().workerCpuSeconds;
    workers.limits.maxPages = engine->settings().maxDocumentPages;
    documentworker::setDocumentWorkers(workers);
    // The threads belong to the engine: they are joined when the engine goes, after the current calls.
    servePrintingChannel(engine->messenger(), engine);
    startPrintEvents(engine->messenger(), engine);
}

void servePrintingChannel(runtime::BinaryMessenger* messenger, QObject* owner) {
    // Made first, so destroyed (joined) first: once it is gone nothing hands work to the listing
    // thread, whose context then may go.
    auto* printThread = new PrintServiceThread(owner);
    auto* listingThread = new PrintServiceThread(owner);
    QObject* listing = listingThread->context();
    runtime::MethodChannel(messenger, QString(printing::kPrintingChannel))
        .setMethodCallHandler(
            [listing](const runtime::MethodCall& call, const runtime::MethodResult& result) {
                if (call.method == printing::method::kPrinterList ||
                    call.method == printing::method::kPaperSizes) {
                    // Listings only read; they run in their own order beside the prints.
                    QMetaObject::invokeMethod(
                        listing, [call, result] { handlePrintingCall(call, result); }, Qt::QueuedConnection);
                    return;
                }
                handlePrintingCall(call, result);
            },
            printThread->context());
}

} // namespace host
