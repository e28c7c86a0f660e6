// Runs the tst_*.qml files beside this file against the compiled-in "Zarvo" module.
#include <QtQml/qqmlextensionplugin.h>
#include <QCoreApplication>
#include <QQmlEngine>
#include <QtQuickTest>

Q_IMPORT_QML_PLUGIN(ZarvoPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine* engine) {
        engine->addImportPath(QStringLiteral("qrc:/"));
        QCoreApplication::setApplicationVersion(QStringLiteral(ZARVO_VERSION));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(ui, Setup)

#include "ui_test.moc"
