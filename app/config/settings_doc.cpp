// Writes the documentation's settings lists from the settings table, at build time:
//   tolvane_settings_doc --man BASE.h2m OUT.h2m   BASE with the [SETTINGS] section added (help2man --include)
//   tolvane_settings_doc --markdown               the README's table, on standard output
#include "settings_table.h"

#include <QFile>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--markdown") == 0) {
        std::fputs(config::settingsMarkdown().toUtf8().constData(), stdout);
        return 0;
    }
    if (argc != 4 || std::strcmp(argv[1], "--man") != 0) {
        std::fputs("usage: tolvane_settings_doc --man BASE.h2m OUT.h2m | --markdown\n", stderr);
        return 2;
    }
    QFile base(QString::fromLocal8Bit(argv[2]));
    QFile out(QString::fromLocal8Bit(argv[3]));
    if (!base.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "tolvane_settings_doc: cannot read %s or write %s\n", argv[2], argv[3]);
        return 1;
    }
    const QByteArray text = base.readAll() + '\n' + config::settingsManual().toUtf8();
    return out.write(text) == text.size() && out.flush() ? 0 : 1;
}
