#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QStringList>

#include <sys/types.h>

namespace host {

/// The exit status of a headless agent that ended because it was upgraded (EX_TEMPFAIL); the user
/// unit restarts on it.
constexpr int kUpgradeExitCode = 75;

/// Notices when the files of this installation (the program and its document worker) are
/// replaced or removed under the running agent, as a package upgrade or removal does: the agent
/// keeps running the old program, and new workers would start from whatever is there now.
/// A change of contents in place, or of mode or time, is not a replacement.
class UpgradeWatch : public QObject {
    Q_OBJECT
public:
    explicit UpgradeWatch(const QStringList& files, QObject* parent = nullptr);

    /// The running program's file and its document worker's.
    static QStringList installationFiles();

Q_SIGNALS:
    /// Once, for the first file found replaced or removed.
    void replaced(const QString& file);

private:
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
        bool exists = false;
    };
    static Identity identityOf(const QString& file);
    void look();

    QFileSystemWatcher m_watcher;
    QHash<QString, Identity> m_started; ///< each file as it was at start
    bool m_told = false;
};

} // namespace host
