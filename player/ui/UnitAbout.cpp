/*
 * Builds a fixed-size about box with a sunken panel, the program icon, product name, version, a
 * notice and an OK button. The constructor places every widget at fixed pixel positions and leaves
 * them without text. showEvent calls FormShow to fill the texts, so the current language and
 * system font apply each time the box is shown. Both OK and Escape close it with mrOk.
 */
#include "UnitAbout.h"

#include "LangString.h"
#include "SystemFont.h"
#include "TntDialogs2.h"
#include "UnitLanguage.h"
#include "_QRV_Utils.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSvgRenderer>

// The library's resources are linked statically; this registers them before first use.
static void InitPlayerUiResources() { Q_INIT_RESOURCE(resources); }

namespace qrv {

namespace {

// Client area of the box, in pixels.
constexpr int ClientWidth = 377;
constexpr int ClientHeight = 180;


} // namespace

QPixmap ProgramIconPixmap(QSize size)
{
    // The static initializer runs the resource registration once, on the first call, before the
    // SVG resource is opened.
    static const bool registered = (InitPlayerUiResources(), true);
    (void)registered;
    QSvgRenderer renderer(QStringLiteral(":/icons/BrisaPlayer.svg"));
    // An unreadable resource or an empty size gives a null pixmap rather than a blank one.
    if (!renderer.isValid() || size.isEmpty())
        return {};
    QPixmap pixmap(size);
    // The pixmap starts transparent so that whatever the SVG does not paint stays clear.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter);
    return pixmap;
}

TAboutBox::TAboutBox(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                         Qt::MSWindowsFixedSizeDialogHint)
{
    setFixedSize(ClientWidth, ClientHeight);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 361, 129);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);

    ProgramIcon = new QLabel(Panel1);
    ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
    ProgramIcon->setGeometry(8, 8, 65, 57);
    ProgramIcon->setScaledContents(true);
    // The icon is rendered at twice the label's 65 by 57 size, and the label scales it down to
    // fit.
    ProgramIcon->setPixmap(ProgramIconPixmap(QSize(130, 114)));

    lblProductName = new QLabel(Panel1);
    lblProductName->setObjectName(QStringLiteral("lblProductName"));
    lblProductName->setGeometry(80, 16, 270, 26);
    QFont productFont = lblProductName->font();
    productFont.setPixelSize(16);
    productFont.setBold(true);
    lblProductName->setFont(productFont);

    lblVersion = new QLabel(Panel1);
    lblVersion->setObjectName(QStringLiteral("lblVersion"));
    lblVersion->setGeometry(80, 48, 270, 23);

    lblNotice = new QLabel(Panel1);
    lblNotice->setObjectName(QStringLiteral("lblNotice"));
    lblNotice->setGeometry(8, 96, 345, 21);
    lblNotice->setAlignment(Qt::AlignCenter);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(151, 148, 75, 25);
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, [this] { done(mrOk); });
}

void TAboutBox::FormShow()
{
    ApplySystemFont(this);
    setWindowTitle(Lang(MLMSG_POPUP_34));
    lblProductName->setText(Lang(MLMSG_MAIN_00));
    lblVersion->setText(Lang(MLMSG_ABOUT_01) + QStringLiteral("  ") + QString::fromStdString(GetVersionString()));
    lblNotice->setText(Lang(MLMSG_ABOUT_02));
}

void TAboutBox::showEvent(QShowEvent* event)
{
    // Only shows the program asks for refresh the texts; a spontaneous show from the window system
    // leaves them as they are.
    if (!event->spontaneous())
        FormShow();
    QDialog::showEvent(event);
}

void TAboutBox::keyPressEvent(QKeyEvent* event)
{
    // Escape closes with mrOk, the same as OK, instead of QDialog's default rejection.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        done(mrOk);
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace qrv
