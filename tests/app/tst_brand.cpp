// The brand chosen by the brand file beside the executable.
#include "ipodfolder.h"
#include "productinfo.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace velmora;

class TestBrand : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The rows suggest the brand follows from how many characters the first line holds once blanks
    // and control characters around it are trimmed. Two, three and four each pick a different
    // brand. None, one and five fall back to the default.
    void brandFromTheFirstLine_data()
    {
        QTest::addColumn<bool>("fileExists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("home");
        // A missing file, an empty file and an empty first line all give the default brand rather
        // than failing.
        QTest::addRow("no brand file") << false << QByteArray() << "Velmora" << "VelmoraApp";
        QTest::addRow("empty file") << true << QByteArray() << "Velmora" << "VelmoraApp";
        QTest::addRow("empty first line") << true << QByteArray("\nabc\n") << "Velmora" << "VelmoraApp";
        // The digit is counted as one character, not read as a number, so it gets the default.
        QTest::addRow("the digit 2 alone counts one character") << true << QByteArray("2\n") << "Velmora"
                                                                << "VelmoraApp";
        QTest::addRow("two characters") << true << QByteArray("ab") << "Podvault" << "PodvaultApp";
        QTest::addRow("three letters with blanks around") << true << QByteArray("  xyz \t\r\n") << "TuneHarbor"
                                                          << "TuneHarborApp";
        QTest::addRow("four characters with control characters") << true << QByteArray("\x01wxyz\x02") << "Orchard Copy"
                                                                 << "OrchardCopyApp";
        QTest::addRow("five characters") << true << QByteArray("abcde") << "Velmora" << "VelmoraApp";
        QTest::addRow("blank inside counts") << true << QByteArray("a b") << "TuneHarbor" << "TuneHarborApp";
        // The three leading bytes are dropped before counting, leaving two characters.
        QTest::addRow("byte order mark is not a character") << true << QByteArray("\xEF\xBB\xBFxy") << "Podvault"
                                                           << "PodvaultApp";
    }

    void brandFromTheFirstLine()
    {
        QFETCH(bool, fileExists);
        QFETCH(QByteArray, content);
        QFETCH(QString, name);
        QFETCH(QString, home);
        // Each row gets a fresh folder, removed when it goes out of scope, so no row sees another
        // row's file.
        QTemporaryDir folder;
        if (fileExists)
            test::WriteFile(folder.filePath(kBrandFileName), content);
        // Clearing the flag first lets the check below prove that SelectBrand sets it on every
        // row, even without a file.
        ProductInfo.IsMusic = false;
        SelectBrand(folder.path());
        QCOMPARE(ProductInfo.Name, name);
        QCOMPARE(ProductInfo.Home, home);
        QVERIFY(ProductInfo.IsMusic);
        // Every brand's web address must use https and carry no trailing slash.
        QVERIFY(ProductInfo.Web.startsWith(QStringLiteral("https://")));
        QVERIFY(!ProductInfo.Web.endsWith(u'/'));
    }
};

QTEST_GUILESS_MAIN(TestBrand)
#include "tst_brand.moc"
