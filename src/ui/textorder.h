#pragma once

#include <QCollator>
#include <QString>
#include <QStringView>

namespace velmora {

// How the browsers order and find names: in the user's language, so that
// "Émilie" stands with the other E's and a search for "bjork" finds "Björk".
namespace TextOrder {

// A collator for the user's locale that ignores letter case and reads runs
// of digits as numbers ("Track 2" before "Track 10"). Where the locale is
// the plain "C" locale (no language chosen), the language-neutral order of
// English is used, which still places accented letters beside their base
// letters.
QCollator MakeCollator();

// The form of a text that searches compare: accents and other combining
// marks removed, case folded, and the letters that carry no separable mark
// written with their base letters (ø o, ł l, đ d, ß ss, æ ae, œ oe).
QString SearchFold(QStringView text);

// True when foldedNeedle (a SearchFold result) occurs in text, folded the
// same way. Plain ASCII texts, the common case, are compared without
// building a folded copy.
bool ContainsFolded(QStringView text, QStringView foldedNeedle);

} // namespace TextOrder
} // namespace velmora
