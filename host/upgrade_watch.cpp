#include "upgrade_watch.h"

#include "document_worker/worker_pool.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace host {

UpgradeWatch::UpgradeWatch(const QStringList& files, QObject* parent)
    : QObject(parent) {
    for (const QString& file : files) {
        m_started.insert(file, identityOf(file));
        // The folder too: a file renamed over (dpkg's way) or removed is seen there for sure,
        // where a watch on the file itself may end with the old file.
        m_watcher.addPath(QFileInfo(file).absolutePath());
        m_watcher.addPath(file);
    }
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &UpgradeWatch::look);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &UpgradeWatch::look);
}

QStringList UpgradeWatch::installationFiles() {
    // Resolved now, while the file is there: /proc/self/exe reads "... (deleted)" once it is replaced.
    return {QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath(),
            documentworker::WorkerPool::defaultProgram()};
}

UpgradeWatch::Identity UpgradeWatch::identityOf(const QString& file) {
    struct stat status {};
    if (::stat(QFile::encodeName(file).constData(), &status) != 0) {
        return {};
    }
    return {status.st_dev, status.st_ino, true};
}

void UpgradeWatch::look() {
    if (m_told) {
        return;
    }
    for (auto it = m_started.cbegin(); it != m_started.cend(); ++it) {
        const Identity now = identityOf(it.key());
        if (now.exists != it->exists || now.device != it->device || now.inode != it->inode) {
            m_told = true;
            Q_EMIT replaced(it.key());
            return;
        }
        // A watch on a file can end with an event on it; keep watching.
        if (now.exists && !m_watcher.files().contains(it.key())) {
            m_watcher.addPath(it.key());
        }
    }
}

} // namespace host
