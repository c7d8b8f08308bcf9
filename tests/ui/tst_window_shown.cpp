// WindowShown in the setting of the program: QML in a QQuickWidget inside a widget window, where
// the window Qt Quick renders into is never marked visible. It must follow the top-level window.
#include "app/main.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

class TestWindowShown : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void followsTheWidgetWindow() {
        app::registerQmlTypes();
        QTemporaryDir dir;
        QFile qml(dir.filePath(QStringLiteral("Watch.qml")));
        QVERIFY(qml.open(QIODevice::WriteOnly));
        qml.write("import QtQuick\nimport Tolvane.App\n"
                  "Item { id: root; property alias shown: watch.shown; WindowShown { id: watch; item: root } }\n");
        qml.close();

        QWidget top;
        auto* quick = new QQuickWidget(&top);
        quick->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
        quick->setSource(QUrl::fromLocalFile(qml.fileName()));
        QCOMPARE(quick->status(), QQuickWidget::Ready);
        (new QVBoxLayout(&top))->addWidget(quick);
        QQuickItem* root = quick->rootObject();
        QVERIFY(!root->property("shown").toBool());

        top.resize(200, 100);
        top.show();
        QTRY_VERIFY(root->property("shown").toBool());
        top.hide();
        QTRY_VERIFY(!root->property("shown").toBool());
        top.show();
        QTRY_VERIFY(root->property("shown").toBool());
    }
};

QTEST_MAIN(TestWindowShown)
#include "tst_window_shown.moc"
