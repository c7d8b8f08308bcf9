#include "printing_channel.h"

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
    // The thread belongs to the engine: it is joined when the engine goes, after the current call.
    auto* thread = new PrintServiceThread(engine);
    runtime::MethodChannel(engine->messenger(), QString::fromLatin1(kPrintingChannel))
        .setMethodCallHandler(&handlePrintingCall, thread->context());
}

} // namespace host
