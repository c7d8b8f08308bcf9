/*
 * Turns the program's arguments into either a text to print before exiting or the settings to
 * start with. Parse errors, --help and --version return before the settings are loaded, so a bad
 * settings file cannot get in their way. The loaded settings come next, and --headless and --port
 * are laid over them last, so the command line wins.
 */
#include "command_line.h"

#include "app/config/settings_reader.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QProcessEnvironment>

namespace host {

CommandLine parseCommandLine(const QStringList& arguments) {
    CommandLine result;
    QCommandLineParser parser;
    // Also the manual page's first paragraph (packaging/tolvane.h2m adds the rest).
    parser.setApplicationDescription(
        QStringLiteral("Tolvane, the silent print agent: web applications call it over "
                       "HTTP (port 4545)\nto print on this machine's printers with no "
                       "dialog."));
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    const QCommandLineOption headlessOption(
        QStringLiteral("headless"),
        QStringLiteral("Run without window or tray: the server and the print service only."));
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Listen on port N (default 4545)."), QStringLiteral("N"));
    const QCommandLineOption configOption(
        QStringLiteral("config"),
        QStringLiteral("Read settings from the INI file FILE (default: $XDG_CONFIG_HOME/tolvane/tolvane.ini, "
                       "else ~/.config/tolvane/tolvane.ini); the port applied in the "
                       "dashboard is saved there."),
        QStringLiteral("FILE"));
    const QCommandLineOption checkOption(
        QStringLiteral("check"),
        QStringLiteral("Check the settings, the backend, CUPS and the port, then exit."));
    parser.addOptions({helpOption, versionOption, headlessOption, portOption, configOption, checkOption});

    // parse() only reports a bad option and leaves the exit to the caller; process() would end the
    // program itself and needs an application object.
    if (!parser.parse(arguments)) {
        result.exitNow = true;
        result.exitCode = 2;
        result.output = parser.errorText() + QLatin1Char('\n');
        return result;
    }
    // The parser runs before any application object exists, so it cannot know the program's name.
    const QString invokedAs = arguments.isEmpty() ? QString() : QFileInfo(arguments.constFirst()).fileName();
    // Only the last path component is kept: /opt/bin/agent shows as "agent".
    const QString program = invokedAs.isEmpty() ? QStringLiteral("tolvane") : invokedAs;
    // Help is tested first, so it wins when --version is given too; both keep exit code 0.
    if (parser.isSet(helpOption)) {
        result.exitNow = true;
        result.output = parser.helpText().replace(QLatin1String("<executable_name>"), program);
        return result;
    }
    if (parser.isSet(versionOption)) {
        result.exitNow = true;
        result.output = QStringLiteral("%1 %2\n").arg(program, QStringLiteral(TOLVANE_VERSION));
        return result;
    }

    config::SettingsResult loaded =
        config::loadSettings(parser.value(configOption), QProcessEnvironment::systemEnvironment());
    result.check = parser.isSet(checkOption);
    if (!loaded.error.isEmpty()) {
        if (!result.check) {
            result.exitNow = true;
            result.exitCode = 2;
            result.output = loaded.error + QLatin1Char('\n');
            return result;
        }
        // The self-check reports what would end the start as a line of its own and checks the rest.
        result.settingsFileRefused = loaded.keyFileReadableByOthers;
        // A key file that others can read is passed on by the flag alone; other errors join the
        // warnings, so neither is reported twice.
        if (!loaded.keyFileReadableByOthers) {
            result.warnings << loaded.error;
        }
    }
    result.settings = loaded.settings;
    result.settingsFileMissing = loaded.namedFileMissing;
    // The load's warnings go in front of the error that may have been added above; a plain
    // assignment would lose it. startWarnings gets only the load's own.
    result.warnings = loaded.warnings + result.warnings;
    result.settings.startWarnings = loaded.warnings;
    result.settings.headless = parser.isSet(headlessOption);
    if (parser.isSet(portOption)) {
        bool ok = false;
        const uint port = parser.value(portOption).toUInt(&ok);
        // toUInt() clears ok for text, a minus sign or a number past 32 bits. 0 and 65536 convert
        // well, so the range test must catch them; without it the cast to quint16 below would turn
        // 65536 into 0.
        if (!ok || port == 0 || port > 65535) {
            result.exitNow = true;
            result.exitCode = 2;
            result.output = QStringLiteral("--port needs a number from 1 to 65535\n");
            return result;
        }
        result.settings.port = static_cast<quint16>(port);
    }
    return result;
}

} // namespace host
