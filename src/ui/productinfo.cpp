#include "productinfo.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace velmora {

TProductInfo ProductInfo{QStringLiteral("Velmora"), QStringLiteral("https://velmora.example.com"),
                         QStringLiteral("VelmoraApp"), true};

namespace {
struct TBrandRow {
    const char *name;
    const char *web;
    const char *home;
};

// Row 1 is the default brand; 2 to 4 are selected by the brand file.
// These keys name the settings store of each brand: don't change them, or
// users lose their saved folders and reports.
constexpr TBrandRow kBrands[] = {
    {"Velmora", "https://velmora.example.com", "VelmoraApp"},
    {"Podvault", "https://podvault.example.org", "PodvaultApp"},
    {"TuneHarbor", "https://tuneharbor.example.net", "TuneHarborApp"},
    {"Orchard Copy", "https://orchardcopy.example.com", "OrchardCopyApp"},
};

} // namespace

// Trims what a text editor or a careless copy leaves around the line:
// blanks and every control character.
QString TrimBlanksAndControls(const QString &text)
{
    qsizetype first = 0, last = text.size();
    while (first < last && text.at(first).unicode() <= u' ')
        ++first;
    while (last > first && text.at(last - 1).unicode() <= u' ')
        --last;
    return text.mid(first, last - first);
}
int BrandNumber(const QString &folder)
{
    QFile file(QDir(folder).filePath(kBrandFileName));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    QString text = QString::fromUtf8(file.readAll());
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    if (text.isEmpty())
        return 1; // no lines at all
    const QString firstLine = text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n"))).first();
    return int(TrimBlanksAndControls(firstLine).size());
}

void SelectBrand(const QString &folder)
{
    ProductInfo.IsMusic = true;
    const int number = BrandNumber(folder);
    const TBrandRow &row = (number >= 2 && number <= 4) ? kBrands[number - 1] : kBrands[0];
    ProductInfo.Name = QString::fromUtf8(row.name);
    ProductInfo.Web = QString::fromUtf8(row.web);
    ProductInfo.Home = QString::fromUtf8(row.home);
}

std::unique_ptr<QSettings> OpenSettings()
{
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, ProductInfo.Home);
}

} // namespace velmora
