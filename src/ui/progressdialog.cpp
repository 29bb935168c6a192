/*
 * Shows a transfer's progress modally while a copy thread runs it. RunTransfer picks a music or
 * photo copy thread over the current database, wires its OnStep and OnStatus callbacks to ShowStep
 * and ShowStatus, starts it and blocks in exec(). The button's caption serves as the dialog's
 * state. While it reads Cancel, a click only asks the thread to stop; once ShowStatus has reported
 * StatusDone, a click opens the target folder and accepts the dialog, which is the only way it
 * closes.
 */
#include "progressdialog.h"

#include "copythread.h"
#include "musicdb.h"
#include "photodb.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>

namespace velmora {

namespace {
const QString kCancelText = QStringLiteral("Cancel");
const QString kDoneText = QStringLiteral("Done");
} // namespace

TProgressDialog::TProgressDialog(QWidget *owner) : QDialog(owner)
{
    // A small tool window without close box or system menu: it closes only
    // through its button once the transfer is done.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowTitle(QStringLiteral("Transfer"));
    setAutoFillBackground(true);
    QPalette grey = palette();
    grey.setColor(QPalette::Window, QColor(128, 128, 128));
    grey.setColor(QPalette::WindowText, Qt::white);
    setPalette(grey);

    auto label = [this](const QString &text, const char *name) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QLatin1String(name));
        return l;
    };
    InfoLb = label(QStringLiteral("Transfer to computer:"), "InfoLb");
    CopyLb = label(QStringLiteral("Transferring"), "CopyLb");
    CopyLb->setTextFormat(Qt::PlainText);
    // The done state may explain a failure over a few lines; step texts
    // (track titles) vary in length and never resize the dialog.
    CopyLb->setWordWrap(true);
    // The ignored horizontal policy lets long step texts wrap instead of widening the dialog; the
    // minimum of sixty average characters keeps the label readable.
    CopyLb->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    CopyLb->setMinimumWidth(CopyLb->fontMetrics().averageCharWidth() * 60);
    BusyPb = new QProgressBar(this);
    BusyPb->setObjectName(QStringLiteral("BusyPb"));
    BusyPb->setFixedWidth(103);
    // A 0..0 range makes the bar a busy marquee rather than a measured bar.
    BusyPb->setRange(0, 0); // marquee
    BusyPb->setTextVisible(false);
    Pb = new QProgressBar(this);
    Pb->setObjectName(QStringLiteral("Pb"));
    Pb->setMinimumWidth(Pb->fontMetrics().averageCharWidth() * 90);
    Pb->setMinimum(0);
    Pb->setTextVisible(false);
    ActBtn = new QPushButton(kCancelText, this);
    ActBtn->setObjectName(QStringLiteral("ActBtn"));
    ActBtn->setMinimumSize(ActBtn->sizeHint().expandedTo(QSize(103, 32)));
    QPalette buttonColours = ActBtn->palette();
    buttonColours.setColor(QPalette::ButtonText, Qt::black);
    ActBtn->setPalette(buttonColours);

    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(10, 12, 10, 10);
    grid->addWidget(InfoLb, 0, 0);
    grid->addWidget(BusyPb, 0, 1, Qt::AlignRight);
    grid->addWidget(CopyLb, 1, 0, 1, 2);
    grid->addWidget(Pb, 2, 0, 1, 2);
    grid->addWidget(ActBtn, 3, 1, Qt::AlignRight);
    grid->setColumnStretch(0, 1);
    // The size its contents need in the desktop's font, at least the size
    // it was designed at; it cannot be resized.
    grid->activate();
    setFixedSize(sizeHint().expandedTo(QSize(741, 174)));

    connect(ActBtn, &QPushButton::clicked, this, &TProgressDialog::ActBtnClick);
}

void TProgressDialog::RunTransfer(const QString &targetFolder, bool music, bool restore, int steps,
                                  std::shared_ptr<TCoverArt> covers)
{
    FMusic = music;
    FTargetFolder = targetFolder;
    InfoLb->clear();
    FSteps = steps;
    Pb->setMaximum(steps);
    Pb->setValue(0);

    TCopyThread *thread = nullptr;
    if (music && CurrentMusicDb)
        thread = new TMusicCopyThread(*CurrentMusicDb, restore, this, std::move(covers));
    if (!music && CurrentPhotoDb)
        thread = new TPhotoCopyThread(*CurrentPhotoDb, true, this);
    // When no database exists for the chosen kind, no thread is made: the dialog goes straight to
    // the done state and waits for Done.
    if (!thread) {
        ShowStatus(QStringLiteral("Done."), TCopyThread::StatusDone);
        exec();
        return;
    }
    // The callbacks are set before start() so they are in place when the thread first reports.
    thread->OnStep = [this](const QString &text) { ShowStep(text); };
    thread->OnStatus = [this](const QString &text, int kind, const QString &detail) {
        ShowStatus(text, kind, detail);
    };
    // FThread is a QPointer, so it reads null once the thread object is destroyed, and ActBtnClick
    // then skips the interruption.
    FThread = thread;
    thread->start();
    exec();
}

void TProgressDialog::ShowStep(const QString &text)
{
    CopyLb->setText(text);
    // Each step adds one, capped at the maximum, so more steps than announced leave the bar full
    // instead of overrunning it.
    Pb->setValue(std::min(Pb->value() + 1, Pb->maximum()));
    Q_EMIT StepShown(Pb->value());
}

void TProgressDialog::ShowStatus(const QString &text, int kind, const QString &detail)
{
    InfoLb->setText(text);
    BusyPb->hide();
    if (kind == TCopyThread::StatusBusy) {
        CopyLb->setText(QStringLiteral("This may take a few minutes, please wait ..."));
        // In the busy phase steps are no longer counted, so the bar switches to a marquee.
        Pb->setRange(0, 0);
    } else if (kind == TCopyThread::StatusDone) {
        CopyLb->setText(detail);
        // A long explanation makes the dialog taller, never narrower.
        layout()->activate();
        // With word wrap the height is computed for the current width, so the dialog only grows
        // downward; the max below keeps it from shrinking.
        const int needed = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width())
                                                         : layout()->totalSizeHint().height();
        setFixedHeight(std::max(height(), needed));
        // max(FSteps, 1) gives a real range even when steps was 0, so a finished transfer shows a
        // full bar rather than a marquee.
        Pb->setRange(0, std::max(FSteps, 1));
        Pb->setValue(Pb->maximum());
        ActBtn->setText(kDoneText);
    }
    Q_EMIT StatusShown(kind);
}

bool TProgressDialog::IsDone() const
{
    // The done state is read from the button text: anything other than Cancel counts as done.
    return ActBtn->text() != kCancelText;
}

void TProgressDialog::ActBtnClick()
{
    if (!IsDone()) {
        // Cancel only requests interruption; the dialog stays open until the thread reports the
        // done status.
        if (FThread)
            FThread->requestInterruption();
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(FTargetFolder));
    accept();
}

void TProgressDialog::reject()
{
    // Escape does not close a running transfer, nor a finished one: only
    // "Done" does.
}

void TProgressDialog::closeEvent(QCloseEvent *event)
{
    // Ignoring the close event keeps the window manager from closing the dialog; only Done closes
    // it.
    event->ignore();
}

} // namespace velmora
