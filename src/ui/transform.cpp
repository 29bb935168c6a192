#include "transform.h"

#include "libraryhost.h"
#include "messages.h"
#include "productinfo.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QThread>
#include <QVBoxLayout>

#include <optional>

namespace velmora {

namespace {
// Settings names, shared with earlier versions: don't change them, or users
// lose their saved folders and schemes.
const QString kMediaDest = QStringLiteral("MediaDest");
const QString kMediaToiTunes = QStringLiteral("MediaToiTunes");
const QString kOrgnize = QStringLiteral("Orgnize");
const QString kPicDest = QStringLiteral("PicDest");
const QString kPicOrgnize = QStringLiteral("PicOrgnize");
// Added later, music only: the playlists saved as files (1) or not (0).
const QString kMediaPlaylistFiles = QStringLiteral("MediaPlaylistFiles");

// The scheme lists, one entry a line (lines end with a lone carriage return).
const QString kMusicSchemes = QStringLiteral(
    "Place files into album and artist folders (same as iTunes)\r"
    "Use song names as file names\r"
    "Name as:  Artist - Song name\r"
    "Name as:  Song name - Artist\r"
    "Name as:  Album - Artist - Song name\r"
    "Name as:  Artist - Album - Song name\r"
    "Name as:  Song name - Album - Artist\r"
    "Name as:  Song name - Artist - Album");
const QString kPictureSchemes = QStringLiteral("Place files into album folders\rSave to target folder directly");

// How long the music library may take to answer before it counts as not
// reachable: a local server answers at once.
constexpr unsigned kProbeTimeoutMs = 1500;

// A stored number, or nothing when the value is missing or not a number.
std::optional<int> StoredNumber(const QSettings &settings, const QString &key)
{
    if (!settings.contains(key))
        return std::nullopt;
    bool ok = false;
    const int value = settings.value(key).toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}
} // namespace

TTransForm::TTransForm(QWidget *owner) : QDialog(owner)
{
    setWindowTitle(QStringLiteral("Prepare to transfer"));
    // The playlist check box takes one row more than the restore choice
    // alone, the music library's state two lines more.
    setFixedSize(533, 284);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 12);

    auto *shp = new QFrame(this);
    shp->setObjectName(QStringLiteral("Shp"));
    shp->setFixedHeight(49);
    shp->setStyleSheet(QStringLiteral("#Shp { background: rgb(248,248,248); border: 1px solid white; }"));
    auto *band = new QHBoxLayout(shp);
    band->setContentsMargins(16, 0, 16, 0);
    InfoLb = new QLabel(shp);
    InfoLb->setObjectName(QStringLiteral("InfoLb"));
    QFont bold = InfoLb->font();
    bold.setBold(true);
    InfoLb->setFont(bold);
    band->addWidget(InfoLb);
    layout->addWidget(shp);

    auto *grid = new QGridLayout;
    grid->setContentsMargins(16, 12, 16, 0);
    grid->addWidget(new QLabel(QStringLiteral("Save to:"), this), 0, 0);
    DestEdt = new QLineEdit(this);
    DestEdt->setObjectName(QStringLiteral("DestEdt"));
    grid->addWidget(DestEdt, 0, 1);
    BrowseBtn = new QPushButton(QStringLiteral("Browse..."), this);
    BrowseBtn->setObjectName(QStringLiteral("BrowseBtn"));
    grid->addWidget(BrowseBtn, 0, 2);
    FormatCb = new QComboBox(this);
    FormatCb->setObjectName(QStringLiteral("FormatCb"));
    FormatCb->setEditable(false);
    grid->addWidget(FormatCb, 1, 1, 1, 2);
    iTunesCb = new QCheckBox(QStringLiteral("Restore tracks and playlists to my MPD library automatically"), this);
    iTunesCb->setObjectName(QStringLiteral("iTunesCb"));
    iTunesCb->setChecked(true);
    grid->addWidget(iTunesCb, 2, 1, 1, 2);
    LibraryLb = new QLabel(this);
    LibraryLb->setObjectName(QStringLiteral("LibraryLb"));
    LibraryLb->setTextFormat(Qt::PlainText);
    LibraryLb->setWordWrap(true);
    // In line with the box's text, below it.
    LibraryLb->setIndent(iTunesCb->style()->pixelMetric(QStyle::PM_IndicatorWidth)
                         + iTunesCb->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing));
    grid->addWidget(LibraryLb, 3, 1, 1, 2);
    PlaylistsCb = new QCheckBox(QStringLiteral("Save playlists as files"), this);
    PlaylistsCb->setObjectName(QStringLiteral("PlaylistsCb"));
    PlaylistsCb->setToolTip(QStringLiteral("Writes each playlist as M3U8 and XSPF files into a Playlists folder "
                                           "of the target folder"));
    grid->addWidget(PlaylistsCb, 4, 1, 1, 2);
    layout->addLayout(grid);
    layout->addStretch();

    auto *bv = new QFrame(this);
    bv->setObjectName(QStringLiteral("Bv"));
    bv->setFrameShape(QFrame::HLine);
    bv->setFrameShadow(QFrame::Sunken);
    layout->addWidget(bv);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 4, 16, 0);
    CancelBtn = new QPushButton(QStringLiteral("Cancel"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    OKBtn = new QPushButton(QStringLiteral("Start Transfer"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    buttons->addWidget(CancelBtn);
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    layout->addLayout(buttons);

    PickFolder = [](QWidget *parent) {
        return QFileDialog::getExistingDirectory(parent, QStringLiteral("Save files to"), QDir::rootPath(),
                                                 QFileDialog::ShowDirsOnly);
    };
    ProbeLibrary = [] { return LibraryUnreachableReason(kProbeTimeoutMs); };
    connect(OKBtn, &QPushButton::clicked, this, &TTransForm::OKBtnClick);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    connect(BrowseBtn, &QPushButton::clicked, this, &TTransForm::BrowseBtnClick);
}

TTransForm::~TTransForm()
{
    // The probe writes into nothing of the dialog, but its thread object
    // must not go while it runs; it ends within its timeout.
    if (FProbe)
        FProbe->wait();
}

void TTransForm::StartLibraryProbe()
{
    if (FProbe || !ProbeLibrary)
        return;
    LibraryLb->setText(QStringLiteral("Checking whether %1 can be reached...").arg(LibraryName()));
    auto answer = std::make_shared<QString>();
    FProbe.reset(QThread::create([probe = ProbeLibrary, answer] { *answer = probe(); }));
    // Delivered on the UI thread once the probe has ended; a dialog that
    // went first takes no delivery.
    connect(FProbe.get(), &QThread::finished, this, [this, answer] { ShowLibraryProbe(*answer); });
    FProbe->start();
}

void TTransForm::ShowLibraryProbe(const QString &unreachable)
{
    FProbed = true;
    // A restore that cannot reach the library would only fail: the box is
    // kept as the user left it, but off, with the reason beside it.
    iTunesCb->setEnabled(unreachable.isEmpty());
    LibraryLb->setText(unreachable.isEmpty() ? QStringLiteral("%1 can be reached.").arg(LibraryName())
                                             : unreachable + u' ' + LibraryAdvice());
    Q_EMIT LibraryProbeShown();
}

void TTransForm::ShowTransferOptions(const QString &summary, TMode mode)
{
    FMode = mode;
    InfoLb->setText(QStringLiteral("Transfer selected ") + summary);
    iTunesCb->setVisible(mode == TMode::Music);
    LibraryLb->setVisible(mode == TMode::Music);
    if (mode == TMode::Music)
        StartLibraryProbe();
    PlaylistsCb->setVisible(mode == TMode::Music);
    FormatCb->clear();
    FormatCb->addItems((mode == TMode::Music ? kMusicSchemes : kPictureSchemes).split(u'\r'));
    LoadSettings(mode);
}

void TTransForm::LoadSettings(TMode mode)
{
    SchemeIndex = 0;
    auto settings = OpenSettings();
    if (settings->status() == QSettings::NoError) {
        if (mode == TMode::Music) {
            if (const auto restore = StoredNumber(*settings, kMediaToiTunes))
                iTunesCb->setChecked(*restore != 0);
            if (const auto scheme = StoredNumber(*settings, kOrgnize))
                SchemeIndex = *scheme;
            if (const auto playlists = StoredNumber(*settings, kMediaPlaylistFiles))
                PlaylistsCb->setChecked(*playlists != 0);
            DestEdt->setText(settings->value(kMediaDest).toString());
        } else {
            DestEdt->setText(settings->value(kPicDest).toString());
            if (const auto scheme = StoredNumber(*settings, kPicOrgnize))
                SchemeIndex = *scheme;
        }
    }
    if (SchemeIndex < 0 || SchemeIndex >= FormatCb->count())
        SchemeIndex = 0;
    FormatCb->setCurrentIndex(SchemeIndex);
}

void TTransForm::SaveSettings(TMode mode)
{
    auto settings = OpenSettings();
    if (!settings->isWritable())
        return;
    if (mode == TMode::Music) {
        settings->setValue(kMediaDest, DestEdt->text());
        settings->setValue(kMediaToiTunes, iTunesCb->isChecked() ? 1 : 0);
        settings->setValue(kOrgnize, FormatCb->currentIndex());
        settings->setValue(kMediaPlaylistFiles, PlaylistsCb->isChecked() ? 1 : 0);
    } else {
        settings->setValue(kPicDest, DestEdt->text());
        settings->setValue(kPicOrgnize, FormatCb->currentIndex());
    }
}

void TTransForm::OKBtnClick()
{
    QString folder = TrimBlanksAndControls(DestEdt->text());
    DestEdt->setText(folder);
    if (folder.isEmpty()) {
        Messages::Warning(this, QStringLiteral("Please input a valid folder to save the files."));
        return;
    }
    if (!folder.endsWith(u'/'))
        DestEdt->setText(folder + u'/');
    SaveSettings(FMode);
    SchemeIndex = FormatCb->currentIndex();
    accept();
}

void TTransForm::BrowseBtnClick()
{
    const QString folder = PickFolder ? PickFolder(this) : QString();
    if (!folder.isEmpty())
        DestEdt->setText(folder);
}

QString TTransForm::Folder() const
{
    return DestEdt->text();
}

bool TTransForm::RestoreToLibrary() const
{
    // Off while the library cannot be reached, whatever the box shows.
    return FMode == TMode::Music && iTunesCb->isChecked() && iTunesCb->isEnabled();
}

bool TTransForm::SavePlaylistFiles() const
{
    return FMode == TMode::Music && PlaylistsCb->isChecked();
}

} // namespace velmora
