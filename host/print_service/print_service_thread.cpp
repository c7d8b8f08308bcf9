#include "print_service_thread.h"

namespace host {

PrintServiceThread::PrintServiceThread(QObject* parent)
    : QObject(parent)
    , m_context(new QObject) {
    m_thread.setObjectName(QStringLiteral("print-service"));
    m_context->moveToThread(&m_thread);
    // The context is deleted on its own thread once the loop ends.
    connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

PrintServiceThread::~PrintServiceThread() {
    m_thread.quit();
    m_thread.wait();
}

} // namespace host
