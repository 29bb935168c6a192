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
#include <QDir>
#include <QFileInfo>

#include <algorithm>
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
// Added later, music only: a cover.jpg saved in each album folder (1) or not (0).
const QString kMediaAlbumCovers = QStringLiteral("MediaAlbumCovers");
// The one music scheme that makes album folders.
constexpr int kAlbumFolderScheme = 0;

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
// The client area the dialog was laid out for at the common desktop font.
constexpr QSize kDesignedSize(533, 224);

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
    grid->setColumnStretch(1, 1);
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
    // Room for the longest answer (the reason and what to check), so the
    // dialog, sized when it opens, need not grow when the answer comes.
    LibraryLb->setMinimumHeight(LibraryLb->fontMetrics().lineSpacing() * 3);
    LibraryLb->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // In line with the box's text, below it. A margin, not an indent: a
    // top-aligned label would indent its first line from the top as well.
    LibraryLb->setContentsMargins(iTunesCb->style()->pixelMetric(QStyle::PM_IndicatorWidth)
                                      + iTunesCb->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing),
                                  0, 0, 0);
    grid->addWidget(LibraryLb, 3, 1, 1, 2);
    PlaylistsCb = new QCheckBox(QStringLiteral("Save playlists as files"), this);
    PlaylistsCb->setObjectName(QStringLiteral("PlaylistsCb"));
    PlaylistsCb->setToolTip(QStringLiteral("Writes each playlist as M3U8 and XSPF files into a Playlists folder "
                                           "of the target folder"));
    grid->addWidget(PlaylistsCb, 4, 1, 1, 2);
    CoversCb = new QCheckBox(QStringLiteral("Save album covers"), this);
    CoversCb->setObjectName(QStringLiteral("CoversCb"));
    CoversCb->setToolTip(QStringLiteral("Saves each album's cover as cover.jpg in its album folder"));
    grid->addWidget(CoversCb, 5, 1, 1, 2);
    // Only a scheme with album folders has a place for the covers.
    connect(FormatCb, &QComboBox::currentIndexChanged, this,
            [this](int scheme) { CoversCb->setEnabled(scheme == kAlbumFolderScheme); });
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

    PickFolder = [](QWidget *parent, const QString &start) {
        return QFileDialog::getExistingDirectory(parent, QStringLiteral("Save files to"), start,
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
    // A long reason (MPD_HOST naming a long path) may need more lines than
    // the room kept for it: the dialog grows to show it whole, never shrinks.
    if (layout()->hasHeightForWidth() && isVisible())
        setFixedHeight(std::max(height(), layout()->totalHeightForWidth(width())));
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
    CoversCb->setVisible(mode == TMode::Music);
    FormatCb->clear();
    FormatCb->addItems((mode == TMode::Music ? kMusicSchemes : kPictureSchemes).split(u'\r'));
    LoadSettings(mode);
    // The dialog takes the size its contents need in the desktop's font, at
    // least the size it was designed at; the user does not resize it. The
    // folder box has room for a path of about 45 characters.
    DestEdt->setMinimumWidth(DestEdt->fontMetrics().averageCharWidth() * 45);
    layout()->activate();
    setFixedSize(sizeHint().expandedTo(kDesignedSize));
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
            if (const auto covers = StoredNumber(*settings, kMediaAlbumCovers))
                CoversCb->setChecked(*covers != 0);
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
    CoversCb->setEnabled(SchemeIndex == kAlbumFolderScheme);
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
        settings->setValue(kMediaAlbumCovers, CoversCb->isChecked() ? 1 : 0);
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

QString TTransForm::BrowseStartFolder() const
{
    QString folder = TrimBlanksAndControls(DestEdt->text());
    if (folder.startsWith(QStringLiteral("~/")) || folder == QStringLiteral("~"))
        folder = QDir::homePath() + folder.mid(1);
    if (!QDir::isAbsolutePath(folder))
        return QDir::homePath();
    QDir dir(QDir::cleanPath(folder));
    while (!dir.exists() && !dir.isRoot())
        dir.setPath(QFileInfo(dir.path()).path());
    return dir.exists() ? dir.path() : QDir::homePath();
}

void TTransForm::BrowseBtnClick()
{
    const QString folder = PickFolder ? PickFolder(this, BrowseStartFolder()) : QString();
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

bool TTransForm::SaveAlbumCovers() const
{
    return FMode == TMode::Music && CoversCb->isChecked() && FormatCb->currentIndex() == kAlbumFolderScheme;
}

} // namespace velmora
