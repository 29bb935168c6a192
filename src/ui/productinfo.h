#pragma once

#include <QSettings>
#include <QString>

#include <memory>

namespace velmora {

// The program's version as it stands in titles and reports.
inline const QString kVersionText = QStringLiteral("8.2");

// The brand the program runs under and the chosen product.
struct TProductInfo {
    QString Name;         // display name
    QString Web;          // website base address, no trailing '/'
    QString Home;         // name of the settings store
    bool IsMusic = true;  // Music chosen (true) or Photo (false)
};

extern TProductInfo ProductInfo;

// The brand file beside the executable.
inline const QString kBrandFileName = QStringLiteral("pddata.dat");

// Brand number from the brand file in folder: the count of characters of its
// first line once blanks and control characters around it are trimmed (not
// the value written there). 1 when the file is missing or empty.
int BrandNumber(const QString &folder);

// Text without the blanks and control characters around it.
QString TrimBlanksAndControls(const QString &text);

// Sets ProductInfo from the brand file in folder; IsMusic becomes true.
void SelectBrand(const QString &folder);

// The brand's settings store: every setting and the last-transfer report.
std::unique_ptr<QSettings> OpenSettings();

} // namespace velmora
