#pragma once

#include <QDialog>
#include "copythread.h"

#include <QPointer>

class QLabel;
class QProgressBar;
class QPushButton;

namespace velmora {


// The modal dialog of a running transfer: phase, step, progress, Cancel,
// and at the end "Done", which opens the target folder.
class TProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit TProgressDialog(QWidget *owner);

    // Runs the transfer and returns when the user closed the dialog with "Done".
    // covers: the music browser's cover reader, shared with the transfer.
    void RunTransfer(const QString &targetFolder, bool music, bool restore, int steps,
                     std::shared_ptr<TCoverArt> covers = {});

    // The copy thread of the transfer; null once it has freed itself.
    TCopyThread *Thread() const { return FThread; }

    void ShowStep(const QString &text);
    // detail: in the done state, the counts and what went wrong, shown in
    // place of the step line.
    void ShowStatus(const QString &text, int kind, const QString &detail = QString());
    void ActBtnClick();

    QLabel *InfoLb = nullptr;
    QLabel *CopyLb = nullptr;
    QProgressBar *BusyPb = nullptr;
    QProgressBar *Pb = nullptr;
    QPushButton *ActBtn = nullptr;

Q_SIGNALS:
    // After each step shown and each status shown, for those who watch.
    void StepShown(int steps);
    void StatusShown(int kind);

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    bool IsDone() const;

    bool FMusic = true;
    QString FTargetFolder;
    QPointer<TCopyThread> FThread;
    int FSteps = 0;
};

} // namespace velmora
