#pragma once

#include "musicdb.h"

#include <QString>

#include <unordered_map>

namespace velmora {

// Most tracks last a few minutes, so their duration texts repeat: while a
// reader runs, the tracks of one length (in whole seconds) share one text.
class TDurationTexts {
public:
    QString Get(quint32 ms)
    {
        const quint32 seconds = ms / 1000;
        auto found = FTexts.find(seconds);
        if (found == FTexts.end())
            found = FTexts.emplace(seconds, TIpodMusicDb::FormatDuration(ms)).first;
        return found->second;
    }

private:
    std::unordered_map<quint32, QString> FTexts;
};

} // namespace velmora
