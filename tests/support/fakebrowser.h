/*
 * Stands in for the browser frame: each call from the main window is counted or recorded, and the
 * public fields set what the queries and StartTransfer return.
 */
#pragma once

#include "browserframe.h"

namespace velmora::test {

// A browser that records what the main window asks of it.
class TFakeBrowserFrame : public TBrowserFrame {
    Q_OBJECT
public:
    using TBrowserFrame::TBrowserFrame;

    void LoadLibraryView() override { ++LoadCount; }
    bool StartTransfer() override
    {
        ++TransferCount;
        return TransferResult;
    }
    // Each searched text is appended in call order, and every search reports a match.
    bool SearchNext(const QString &text) override
    {
        Searches << text;
        return true;
    }
    QString LastReport() const override { return Report; }
    bool Loaded() const override { return IsLoaded; }
    bool Busy() const override { return IsBusy; }

    int LoadCount = 0;
    int TransferCount = 0;
    bool TransferResult = true;
    bool IsLoaded = true;
    bool IsBusy = false;
    QString Report;
    QStringList Searches;
};

} // namespace velmora::test
