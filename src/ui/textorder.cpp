/*
 * Orders and matches names in a language-aware way. MakeCollator gives the sort order: the user's
 * locale, or English when none is set, with case ignored and digit runs read as numbers.
 * SearchFold reduces a text to a search form with no marks, letters like ø or ß spelled with base
 * letters, and case folded. ContainsFolded tests a folded needle against a raw text, folding the
 * text only when it leaves ASCII. Both search functions rely on ASCII lowercasing giving the same
 * result as the full fold.
 */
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
    // Punctuation takes part in the comparison, so names that differ only by a hyphen or an
    // apostrophe do not sort as equal.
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

inline char16_t AsciiLower(char16_t c)
{
    // Only A to Z are shifted, and every other unit passes through unchanged, which is all the
    // full fold does on ASCII.
    return (c >= u'A' && c <= u'Z') ? char16_t(c + (u'a' - u'A')) : c;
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
    // On ASCII text, NFKD changes nothing and toLower gives the same result as toCaseFolded, so
    // the decomposition can be skipped.
    if (IsAscii(text))
        return text.toString().toLower();
    // NFKD splits a letter from its marks, for example "Björk" becomes B j o + combining diaeresis
    // + r k. The mark is dropped below, and the fold then gives "bjork".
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
    // Folding comes last, so uppercase base spellings such as "L" from "Ł" are folded along with
    // everything else.
    return folded.toCaseFolded();
}

bool ContainsFolded(QStringView text, QStringView foldedNeedle)
{
    if (foldedNeedle.isEmpty())
        return true;
    // One pass over the text while it is ASCII, where folding is making A
    // to Z small (most names are); the first unit outside ASCII sends the
    // text through the whole fold.
    const qsizetype n = text.size(), m = foldedNeedle.size();
    const char16_t *t = text.utf16();
    const char16_t *p = foldedNeedle.utf16();
    for (qsizetype i = 0; i < n; ++i) {
        if (t[i] >= 0x80)
            return SearchFold(text).contains(foldedNeedle);
        // This is continue, not break: the loop must still scan the rest of the text for a unit
        // outside ASCII, because folding can lengthen text (ß becomes ss) and a match may then
        // exist.
        if (i + m > n || AsciiLower(t[i]) != p[0])
            continue;
        qsizetype k = 1;
        // A unit outside ASCII ends this candidate. The outer loop reaches that unit later and
        // sends the whole text through SearchFold.
        while (k < m && t[i + k] < 0x80 && AsciiLower(t[i + k]) == p[k])
            ++k;
        if (k == m)
            return true;
    }
    return false;
}

} // namespace velmora::TextOrder
