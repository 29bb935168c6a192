#include "textorder.h"

#include <QLocale>

namespace velmora::TextOrder {

QCollator MakeCollator()
{
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    collator.setIgnorePunctuation(false);
    return collator;
}

namespace {
bool IsAscii(QStringView text)
{
    for (const QChar c : text)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

// Letters whose decomposition keeps no base letter to search by.
QStringView BaseLetters(char16_t c)
{
    switch (c) {
    case u'ø': case u'Ø': return u"o";
    case u'ł': case u'Ł': return u"l";
    case u'đ': case u'Đ': return u"d";
    case u'ß': case u'ẞ': return u"ss";
    case u'æ': case u'Æ': return u"ae";
    case u'œ': case u'Œ': return u"oe";
    case u'ı': return u"i";
    default: return {};
    }
}
} // namespace

QString SearchFold(QStringView text)
{
    if (IsAscii(text))
        return text.toString().toLower();
    const QString decomposed = text.toString().normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        if (const QStringView base = BaseLetters(c.unicode()); !base.isEmpty())
            folded += base;
        else
            folded += c;
    }
    return folded.toCaseFolded();
}

bool ContainsFolded(QStringView text, QStringView foldedNeedle)
{
    if (foldedNeedle.isEmpty())
        return true;
    if (IsAscii(text)) {
        // A folded needle outside ASCII cannot occur in an ASCII text.
        return IsAscii(foldedNeedle) && text.contains(foldedNeedle, Qt::CaseInsensitive);
    }
    return SearchFold(text).contains(foldedNeedle);
}

} // namespace velmora::TextOrder
