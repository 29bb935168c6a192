// The main window with an iPhone: the simulated one, reached through the
// real libimobiledevice. Arrival names the device in the title, unplugging
// shows the loss and a fresh device object finds it again, and a device that
// has not trusted this computer gets the hint in the window.
#include "fakebrowser.h"
#include "fakevolumes.h"
#include "iphonesim.h"
#include "ipodfolder.h"
#include "ipoddevice.h"
#include "mainform.h"
#include "messages.h"
#include "modal.h"
#include "productform.h"
#include "productinfo.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

class TestIosMainForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        UseSettingsFolder(FSettings.path());
        WriteFile(FMedia.filePath(QStringLiteral("DCIM/100APPLE/IMG_0001.JPG")), PatternBytes(1000, 'j'));
    }

    void init()
    {
        FMessages.clear();
        Messages::SetHook([this](Messages::TIcon, const QString &text, Messages::TButtons) {
            FMessages << text;
            return true;
        });
        FForm = std::make_unique<TMainForm>(&FVolumes, FSettings.path());
        FForm->MusicFrameFactory = [](QWidget *owner) { return new TFakeBrowserFrame(owner); };
    }

    void cleanup()
    {
        FForm.reset();
        FSim.reset();
        Messages::SetHook(nullptr);
    }

    void arrivalNamesTheDeviceAndLossIsShownOnce()
    {
        StartSim(TIphoneSim::TOptions());
        Activate();
        QVERIFY(FMessages.isEmpty()); // the library is there: no warning
        QTRY_COMPARE_WITH_TIMEOUT(FForm->windowTitle(), QStringLiteral("Velmora Test iPhone - Velmora 8.2"), 20000);
        QVERIFY(FForm->Device()->IsIosDevice);
        QVERIFY(FForm->MusicFrame() && FForm->MusicFrame()->isVisibleTo(FForm.get()));

        // Watched by a guarded pointer: a freed object's address may well be
        // handed out again for the fresh one.
        const QPointer<TIpodDevice> lost = FForm->Device();
        QVERIFY(FSim->Detach());
        QTRY_COMPARE_WITH_TIMEOUT(FMessages, QStringList{QStringLiteral("Lost connection to Velmora Test iPhone")},
                                  20000);
        QCOMPARE(FForm->windowTitle(), QStringLiteral("Velmora 8.2"));
        QVERIFY(FForm->MusicFrame() == nullptr);
        QTRY_VERIFY(lost.isNull());
        QVERIFY(FForm->Device());
        QVERIFY(!FForm->Device()->IsConnected);

        // Plugged in again, the fresh device object serves it.
        QVERIFY(FSim->Attach());
        QTRY_COMPARE_WITH_TIMEOUT(FForm->windowTitle(), QStringLiteral("Velmora Test iPhone - Velmora 8.2"), 20000);
        QCOMPARE(FMessages.size(), 1);
    }

    void untrustedDeviceShowsTheHintUntilItTrusts()
    {
        TIphoneSim::TOptions options;
        options.Untrusted = true;
        options.Udid = QStringLiteral("00008101-000D70516F8E0041");
        options.Name = QStringLiteral("Anna's iPhone");
        StartSim(options);
        Activate();
        QTRY_VERIFY_WITH_TIMEOUT(FForm->TipLb->isVisibleTo(FForm.get()), 20000);
        QCOMPARE(FForm->TipLb->text(), QStringLiteral("Please unlock your device and tap \"Trust\" on its screen."));
        QCOMPARE(FForm->windowTitle(), QStringLiteral("Velmora 8.2"));

        QVERIFY(FSim->Trust());
        QTRY_COMPARE_WITH_TIMEOUT(FForm->windowTitle(), QStringLiteral("Anna's iPhone - Velmora 8.2"), 20000);
        QCOMPARE(FForm->TipLb->text(), QStringLiteral("Loading, please wait ..."));
        QVERIFY(FMessages.isEmpty());
    }

private:
    void StartSim(const TIphoneSim::TOptions &options)
    {
        FSim = std::make_unique<TIphoneSim>(FMedia.path(), options);
        const QString failure = FSim->Start();
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }

    void Activate()
    {
        ProductInfo.IsMusic = true;
        WhenModal([](QWidget *chooser) { static_cast<TProductForm *>(chooser)->MusicBtn->click(); });
        FForm->FormActivate();
    }

    QTemporaryDir FSettings;
    QTemporaryDir FMedia;
    TFakeVolumeSource FVolumes;
    QStringList FMessages;
    std::unique_ptr<TIphoneSim> FSim;
    std::unique_ptr<TMainForm> FForm;
};

QTEST_MAIN(TestIosMainForm)
#include "tst_iosmainform.moc"
