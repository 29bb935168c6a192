// A picture transfer through the progress dialog: the pictures, then the
// camera roll, the summary lines, Cancel, and the dialog's done state.
#include "copythread.h"
#include "photodb.h"
#include "photolibrary.h"
#include "progressdialog.h"
#include "testipod.h"
#include "urlrecorder.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace velmora;
using namespace velmora::test;

// Drives whole transfers through TProgressDialog on a fixture iPod; Cancel and the closing click
// are pressed from inside the dialog's own signals, and the test then checks the report, the
// dialog's final texts, the steps seen, the folder opened and the files on disk.
class TestPhotoCopyThread : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // QDesktopServices passes every "file" URL it is asked to open to FUrls' open slot, so no
        // file manager starts and the test can check that the target folder was opened.
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &FUrls, "open");
    }

    void cleanupTestCase()
    {
        // Removed here because FUrls goes away with the test object.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }

    void transfers_data()
    {
        QTest::addColumn<int>("pictures");   // ticked, of 5
        QTest::addColumn<int>("camera");     // ticked, of 3
        QTest::addColumn<int>("cancelAfter"); // the step at which Cancel is pressed; 0 never
        // The expected ErrorLog after the run, as "ticked/copied" for each part; it never holds
        // the line set before the run, so the transfer starts the log afresh.
        QTest::addColumn<QString>("log");
        // Files expected in the target folder and its camera roll folder together.
        QTest::addColumn<int>("files");
        // Five pictures plus two camera photos make seven steps and seven files.
        QTest::addRow("5 pictures and 2 camera photos, all copied")
            << 5 << 2 << 0 << "\r\nCopy pictures: 5/5\r\nCopy camera photos: 2/2" << 7;
        // The camera roll's report line still appears, as 0/0, when nothing in it is ticked.
        QTest::addRow("no camera photo ticked") << 5 << 0 << 0 << "\r\nCopy pictures: 5/5\r\nCopy camera photos: 0/0"
                                                << 5;
        // The report after Cancel is still copied; Cancel ends the whole
        // transfer, the camera roll included.
        QTest::addRow("cancelled during the pictures")
            << 5 << 2 << 2 << "\r\nCopy pictures: 5/3\r\nCopy camera photos: 2/0" << 3;
    }

    void transfers()
    {
        QFETCH(int, pictures);
        QFETCH(int, camera);
        QFETCH(int, cancelAfter);
        QFETCH(QString, log);
        QFETCH(int, files);
        TTestIpod ipod;
        QVERIFY(ipod.Connected);
        // Five full-size pictures and three camera photos; the rows tick only some of each.
        InstallFullSizePictures(ipod.Root, 5);
        InstallCameraPhotos(ipod.Root, 3);
        TIpodPhotoDb db(ipod.Device.get(), true);
        QVERIFY2(db.LoadPhotoLibrary(), qPrintable(db.ErrorLog));
        QCOMPARE(db.Photos.Count(), 5);
        QCOMPARE(db.CameraPhotos.Count(), 3);
        // Library pictures load ticked and camera photos load unticked, so this unticks the last 5
        // - pictures pictures and ticks the first camera photos; with pictures 5 and camera 2 that
        // leaves 5 + 2 ticked.
        for (int i = pictures; i < 5; ++i)
            db.Photos.UncheckItem(i);
        for (int i = 0; i < camera; ++i)
            db.CameraPhotos.CheckItem(i);
        QString target = ipod.Temp.filePath(QStringLiteral("Out"));
        // The target must be prepared before RunTransfer writes into it.
        QVERIFY(db.PrepareTarget(target));
        // Text left over from the load; the log compare below shows the transfer replaces it.
        db.ErrorLog = QStringLiteral("\r\nfrom the load");
        // The transfer reads the library through this global; it is cleared right after the run so
        // no later test sees a freed db.
        CurrentPhotoDb = &db;
        FUrls.Opened.clear();

        TProgressDialog dialog(nullptr);
        QList<int> steps;
        QStringList statuses;
        QStringList done;
        // Records every step; at the row's cancelAfter it presses the action button, which is
        // Cancel while copying. Without a cancel one step is expected per ticked item, 7 in the
        // first row.
        connect(&dialog, &TProgressDialog::StepShown, &dialog, [&](int value) {
            steps << value;
            if (value == cancelAfter)
                dialog.ActBtn->click();
        });
        // Records each status as "kind text". At StatusDone it takes the final label, counter,
        // button text and bar, then presses the button from the event loop, after this handler has
        // returned.
        connect(&dialog, &TProgressDialog::StatusShown, &dialog, [&](int kind) {
            statuses << QString::number(kind) + u' ' + dialog.InfoLb->text();
            if (kind != TCopyThread::StatusDone)
                return;
            done << dialog.InfoLb->text() << dialog.CopyLb->text() << dialog.ActBtn->text()
                 << QString::number(dialog.Pb->value()) + u'/' + QString::number(dialog.Pb->maximum());
            QTimer::singleShot(0, dialog.ActBtn, &QPushButton::click);
        });
        // The ticked count is the step count, so the bar must end at pictures + camera, for
        // example 7/7.
        dialog.RunTransfer(target, false, false, pictures + camera);
        CurrentPhotoDb = nullptr;

        QCOMPARE(db.ErrorLog, log);
        // Even after Cancel the dialog ends in the same Done state with a full bar, and the
        // counter reports only the files written.
        QCOMPARE(done, (QStringList{"Done.",
                                    QStringLiteral("Copied: %1, already there: 0, failed: 0, not on this device: 0")
                                        .arg(files),
                                    "Done", QStringLiteral("%1/%1").arg(pictures + camera)}));
        // Kind 0 announces the camera roll and is shown even with none ticked; after Cancel it
        // never appears, since the camera roll is skipped.
        const QStringList expectedStatuses = cancelAfter
            ? QStringList{"2 Done."}
            : QStringList{"0 Transfer pictures in camera roll ...", "2 Done."};
        QCOMPARE(statuses, expectedStatuses);
        // A cancel at step 2 still shows one step more, three in all, matching the three files
        // written.
        QCOMPARE(steps.size(), cancelAfter ? cancelAfter + 1 : pictures + camera);
        QCOMPARE(FUrls.Opened, QList<QUrl>{QUrl::fromLocalFile(target)});
        QDir out(target);
        const int written = int(out.entryList(QDir::Files).size()
                                + QDir(target + QStringLiteral("Camera_Roll")).entryList(QDir::Files).size());
        QCOMPARE(written, files);
        // The progress callback is cleared once the run is over.
        QVERIFY(!db.OnProgress);
    }

    // A write that fails for good (the target folder went away; a full disk
    // fails every later picture the same way) ends the whole transfer: the
    // camera roll is not copied after it.
    void aWriteFailureEndsTheWholeTransfer()
    {
        TTestIpod ipod;
        QVERIFY(ipod.Connected);
        // Pictures that are copied out of their 1024 export blocks, as the format check below
        // confirms.
        InstallDecodedPictures(ipod.Root, 3);
        InstallCameraPhotos(ipod.Root, 2);
        TIpodPhotoDb db(ipod.Device.get(), true);
        QVERIFY2(db.LoadPhotoLibrary(), qPrintable(db.ErrorLog));
        QCOMPARE(db.Photos.Count(), 3);
        QCOMPARE(db.ExportFormat.FormatId, 1024);
        for (int i = 0; i < db.CameraPhotos.Count(); ++i)
            db.CameraPhotos.CheckItem(i);
        QString target = ipod.Temp.filePath(QStringLiteral("Out"));
        QVERIFY(db.PrepareTarget(target));
        CurrentPhotoDb = &db;

        TProgressDialog dialog(nullptr);
        QStringList done;
        // After the first step the target folder is removed, so the next picture's write fails:
        // three pictures give 1 copied and 1 failed, and the report reads 3/1.
        connect(&dialog, &TProgressDialog::StepShown, &dialog, [&](int value) {
            if (value == 1)
                QVERIFY(QDir(target).removeRecursively());
        });
        connect(&dialog, &TProgressDialog::StatusShown, &dialog, [&](int kind) {
            if (kind != TCopyThread::StatusDone)
                return;
            done << dialog.InfoLb->text() << dialog.CopyLb->text();
            QTimer::singleShot(0, dialog.ActBtn, &QPushButton::click);
        });
        // Five steps: three pictures plus the two ticked camera photos.
        dialog.RunTransfer(target, false, false, 5);
        CurrentPhotoDb = nullptr;

        // The failed write is logged with the picture's file name and the system's reason.
        QVERIFY2(db.ErrorLog.contains(QStringLiteral("\r\n[X]Cannot write ") + target + QStringLiteral("101.jpg: ")),
                 qPrintable(db.ErrorLog));
        QVERIFY2(db.ErrorLog.endsWith(QStringLiteral("\r\nCopy pictures: 3/1\r\nCopy camera photos: 2/0")),
                 qPrintable(db.ErrorLog));
        // Nothing was written after the failure, not even the camera roll.
        QVERIFY(!QFileInfo::exists(target));
        QCOMPARE(done, (QStringList{"Done.", "Copied: 1, already there: 0, failed: 1, not on this device: 0"}));
    }

private:
    // Records each URL opened through QDesktopServices during a test.
    TUrlRecorder FUrls;
};

QTEST_MAIN(TestPhotoCopyThread)
#include "tst_photocopythread.moc"
