/*
 * Tests the About dialog through a real showing. Its captions and notice come from the language
 * table, built-in texts fill in when a loaded file lacks the About entries, and the texts are
 * reread on every showing. Escape and OK both close it with mrOk.
 */
#include "DialogTestSupport.h"
#include "TntDialogs2.h"
#include "UnitAbout.h"
#include "UnitLanguage.h"
#include "_QRV_Utils.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

using namespace qrv;
using namespace qrv::test;

namespace {

TEST(AboutBox, ShowsTitleVersionAndNoticeFromTheLanguageTable)
{
    TAboutBox box;
    box.show();
    EXPECT_EQ(box.windowTitle(), QStringLiteral("정보"));
    EXPECT_EQ(box.lblProductName->text(), QStringLiteral("브리사 플레이어"));
    EXPECT_EQ(box.lblVersion->text(), QStringLiteral("버전  ") + QString::fromStdString(GetVersionString()));
    EXPECT_EQ(box.lblNotice->text(), QString::fromStdString(LangText(MLMSG_ABOUT_02)));
    EXPECT_FALSE(box.lblNotice->text().isEmpty());
    EXPECT_EQ(box.OKButton->text(), QStringLiteral("OK"));
    // Two checks follow: the icon pixmap must exist, and its centre pixel must not be fully
    // transparent.
    ASSERT_FALSE(box.ProgramIcon->pixmap().isNull());
    // The icon is drawn, not left blank: its middle is not transparent.
    const QImage icon = box.ProgramIcon->pixmap().toImage();
    EXPECT_GT(qAlpha(icon.pixel(icon.width() / 2, icon.height() / 2)), 0);
    // The dialog keeps a fixed 377 by 180 size.
    EXPECT_EQ(box.size(), QSize(377, 180));
}

TEST(AboutBox, FileWithoutAboutSectionShowsTheBuiltInTextsAndTheNextShowingTheNewOnes)
{
    // This file has only a Dialogs section, so the About entries fall back to the built-in texts.
    LanguageTable().LoadBytes("[Dialogs]\nMLMSG_OK=OK\n");
    TAboutBox box;
    box.show();
    EXPECT_EQ(box.lblVersion->text(), QStringLiteral("버전  ") + QString::fromStdString(GetVersionString()));
    EXPECT_EQ(box.lblNotice->text(), QString::fromUtf8(BuiltInText(MLMSG_ABOUT_02)));
    EXPECT_EQ(box.windowTitle(), QStringLiteral("정보"));

    // Texts are read on every showing: a file loaded meanwhile shows on the next one.
    LanguageTable().LoadBytes("[POPUP]\nMLMSG_POPUP_34=About\n");
    box.hide();
    box.show();
    EXPECT_EQ(box.windowTitle(), QStringLiteral("About"));
    // The table is reset so that later tests see the default texts again.
    LanguageTable().Reset();
}

TEST(AboutBox, EscapeAndOkCloseWithOk)
{
    struct Case {
        const char* Name;
        bool UseEscape;
    } const cases[] = {{"Esc", true}, {"OK", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TAboutBox box;
        // The callback runs once the box's modal loop is up, which is what lets exec return
        // instead of blocking the test.
        OnNextModal<TAboutBox>([&](TAboutBox* shown) {
            if (c.UseEscape)
                PressKey(shown, Qt::Key_Escape);
            else
                shown->OKButton->click();
        });
        EXPECT_EQ(box.exec(), mrOk);
        EXPECT_FALSE(box.isVisible());
    }
}

} // namespace
