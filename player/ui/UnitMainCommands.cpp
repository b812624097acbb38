// The main window's commands: the function and recent-files menus, the keys, the wheel, the
// volume and mute, the picture settings, the small video option, the language switch and the
// file information and About dialogs. The window itself (layout, opening, the engine's view)
// is in UnitMain.cpp.

#include "UnitMain.h"

#include "ExportDialog.h"
#include "TalkerTexts.h"
#include "TalkersPanel.h"

#include "LangString.h"
#include "MainDesktop.h"
#include "MsgBoxExUnit.h"
#include "MultiButton_QRV.h"
#include "Skin.h"
#include "SkinSlider.h"
#include "SystemFont.h"
#include "UnitAbout.h"
#include "UnitFileInfo.h"
#include "UnitRegMan.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMenu>
#include <QTranslator>

#include <algorithm>
#include <filesystem>
#include <string>

namespace qrv {

namespace {

// Volume step for Up, Down and the audio menu. VolumeUp and VolumeDown clamp before calling
// SetVolume, so 98 goes to 100 rather than 103, and 3 goes down to 0.
constexpr int VolumeStep = 5;
// Left and Right with no modifier skip 5 s; with Shift they skip 30 s (LongSkipMs). Left passes
// the step negated to SkipBy.
constexpr int32_t ShortSkipMs = 5000; // Left, Right
constexpr int32_t LongSkipMs = 30000; // with Shift

// The menus in the skin's dark colours.
const char* const MenuStyle =
    "QMenu { background: rgb(39, 39, 39); color: rgb(196, 200, 207); border: 1px solid rgb(58, 61, 68);"
    " padding: 3px 0px; }"
    "QMenu::item { padding: 4px 24px 4px 22px; }"
    "QMenu::item:selected { background: rgb(242, 165, 65); color: rgb(20, 20, 20); }"
    "QMenu::item:disabled { color: rgb(110, 114, 122); }"
    "QMenu::separator { height: 1px; background: rgb(58, 61, 68); margin: 3px 8px; }"
    "QMenu::indicator { width: 12px; height: 12px; left: 6px; }";

// A caption with the shortcut text in the column where Qt menus draw shortcuts. The text is
// only shown: the keys are the window's own (TntFormKeyDown).
QString WithShortcut(const QString& caption, const char* shortcut)
{
    // Qt draws the text after a tab in the menu's shortcut column. A null shortcut gives the bare
    // caption, which is how every speed item except 100 is labelled.
    return shortcut == nullptr ? caption : caption + QLatin1Char('\t') + QLatin1String(shortcut);
}

// Qt's translation file for a language code; empty for English.
QString QtTranslationName(int32_t code)
{
    // Only Korean, Japanese and Chinese have a Qt translation file. English and any other code
    // give an empty name, so LoadQtTranslations then only removes the previous translator.
    switch (code) {
    case LangKorean:
        return QStringLiteral("qtbase_ko");
    case LangJapanese:
        return QStringLiteral("qtbase_ja");
    case LangChinese:
        return QStringLiteral("qtbase_zh_CN");
    default:
        return {};
    }
}

} // namespace

// ---- menus ------------------------------------------------------------------------------------

void TfrmBrisaMain::CreateMenus()
{
    // Every item is created with an empty text; ApplyMenuTexts sets the visible texts. The object
    // name lets the item be found by name. The connection's context is the window, so it ends when
    // the window is destroyed.
    auto action = [this](QMenu* menu, const char* name, std::function<void()> handler) {
        auto* item = menu->addAction(QString());
        item->setObjectName(QLatin1String(name));
        connect(item, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
        return item;
    };
    auto submenu = [](QMenu* parent, const char* name) {
        auto* menu = parent->addMenu(QString());
        menu->setObjectName(QLatin1String(name));
        return menu;
    };

    // The function menu is a child of the window, so Qt deletes it with the window.
    pmFunction = new QMenu(this);
    pmFunction->setObjectName(QStringLiteral("pmFunction"));
    mnuFileOpen = action(pmFunction, "mnuFileOpen", [this] { OpenFileDialog(); });
    mnuFileInfo = action(pmFunction, "mnuFileInfo", [this] { ShowFileInfo(); });
    mnuExport = action(pmFunction, "mnuExport", [this] { ShowExport(); });
    mnuTalkers = action(pmFunction, "mnuTalkers", [this] { ToggleTalkersPanel(); });
    mnuTalkers->setCheckable(true);
    pmFunction->addSeparator();
    mnuPlayM = submenu(pmFunction, "mnuPlayM");
    mnuPlay = action(mnuPlayM, "mnuPlay", [this] { mbPlayClick(); });
    mnuStop = action(mnuPlayM, "mnuStop", [this] { mbStopClick(); });
    mnuResume = action(mnuPlayM, "mnuResume", [this] { ToggleResume(); });
    mnuResume->setCheckable(true);
    mnuVideo = submenu(pmFunction, "mnuVideo");
    mnuSmallVideo = action(mnuVideo, "mnuSmallVideo", [this] { ToggleSmallVideo(); });
    mnuSmallVideo->setCheckable(true);
    mnuSlideStrip = action(mnuVideo, "mnuSlideStrip", [this] { ToggleSlideStrip(); });
    mnuSlideStrip->setCheckable(true);
    mnuVideo->addSeparator();
    // The picture entries act like their keys.
    mnuDefaultColor = action(mnuVideo, "mnuDefaultColor", [this] { m_engine->ResetPictureSettings(); });
    mnuIncBrightness = action(mnuVideo, "mnuIncBrightness",
                              [this] { m_engine->IncPictureSetting(TPictureSetting::Brightness); });
    mnuDecBrightness = action(mnuVideo, "mnuDecBrightness",
                              [this] { m_engine->DecPictureSetting(TPictureSetting::Brightness); });
    mnuIncContrast = action(mnuVideo, "mnuIncContrast", [this] { m_engine->IncPictureSetting(TPictureSetting::Contrast); });
    mnuDecContrast = action(mnuVideo, "mnuDecContrast", [this] { m_engine->DecPictureSetting(TPictureSetting::Contrast); });
    mnuIncSaturation = action(mnuVideo, "mnuIncSaturation",
                              [this] { m_engine->IncPictureSetting(TPictureSetting::Saturation); });
    mnuDecSaturation = action(mnuVideo, "mnuDecSaturation",
                              [this] { m_engine->DecPictureSetting(TPictureSetting::Saturation); });
    mnuAudio = submenu(pmFunction, "mnuAudio");
    mnuVolDown = action(mnuAudio, "mnuVolDown", [this] { VolumeDown(); });
    mnuVolUp = action(mnuAudio, "mnuVolUp", [this] { VolumeUp(); });
    // The menu entry always mutes, while the M key and the mute button toggle from the engine's
    // Muted state.
    mnuVolMute = action(mnuAudio, "mnuVolMute", [this] { SetMute(true); });
    mnuSize = submenu(pmFunction, "mnuSize");
    mnuX05 = action(mnuSize, "mnuX05", [this] { Zoom(50); });
    mnuX10 = action(mnuSize, "mnuX10", [this] { Zoom(100); });
    mnuX15 = action(mnuSize, "mnuX15", [this] { Zoom(150); });
    mnuX20 = action(mnuSize, "mnuX20", [this] { Zoom(200); });
    mnuSize->addSeparator();
    mnuOriginalSize = action(mnuSize, "mnuOriginalSize", [this] { OriginalSize(); });
    mnuFullSize = action(mnuSize, "mnuFullSize", [this] { SetWindowMode(wmFullScreen); });
    mnuSpeed = submenu(pmFunction, "mnuSpeed");
    mnuSpeedSlower = action(mnuSpeed, "mnuSpeedSlower", [this] { StepSpeed(-1, false); });
    mnuSpeedFaster = action(mnuSpeed, "mnuSpeedFaster", [this] { StepSpeed(1, false); });
    mnuSpeed->addSeparator();
    // The speed items share one QActionGroup, which is exclusive by default. With the 50..200
    // range the header names and SpeedStep 25, the loop makes seven items: 50, 75, 100, 125, 150,
    // 175 and 200.
    auto* speeds = new QActionGroup(this);
    for (uint32_t percent = MinSpeed; percent <= MaxSpeed; percent += SpeedStep) {
        // Gives names such as "mnuSpeed125". The data holds the hundredths that ApplyMenuTexts and
        // SetSpeed read back to label and check each item.
        const std::string name = "mnuSpeed" + std::to_string(percent);
        QAction* item = action(mnuSpeed, name.c_str(), [this, percent] { SetSpeed(percent); });
        item->setCheckable(true);
        // Only the 100 item starts checked.
        item->setChecked(percent == UnitySpeed);
        item->setData(percent);
        speeds->addAction(item);
        mnuSpeeds.push_back(item);
    }
    pmFunction->addSeparator();
    mnuLang = submenu(pmFunction, "mnuLang");
    auto* languages = new QActionGroup(this);
    // Only Korean, English and Japanese get radio items; Chinese has none. SetLanguage therefore
    // leaves the checks unchanged for Chinese.
    const std::pair<QAction**, int32_t> radios[] = {{&mnuLangKor, LangKorean}, {&mnuLangEng, LangEnglish},
                                                    {&mnuLangJpn, LangJapanese}};
    for (const auto& radio : radios) {
        QAction** item = radio.first;
        const int32_t code = radio.second;
        const char* name = code == LangKorean ? "mnuLangKor" : code == LangEnglish ? "mnuLangEng" : "mnuLangJpn";
        *item = action(mnuLang, name, [this, code] { SetLanguage(code); });
        (*item)->setCheckable(true);
        (*item)->setData(code);
        languages->addAction(*item);
    }
    pmFunction->addSeparator();
    mnuInfo = action(pmFunction, "mnuInfo", [this] { ShowAbout(); });
    pmFunction->addSeparator();
    mnuClose = action(pmFunction, "mnuClose", [this] { close(); });

    pmOpened = new QMenu(this);
    pmOpened->setObjectName(QStringLiteral("pmOpened"));
    // A fixed heading item with data -2. BuildRecentMenu keeps it, gives its separator -1 and
    // numbers the recent paths from 0. RecentItemClick ignores negative data, so the heading and
    // separator do nothing when triggered.
    mnuOpened = pmOpened->addAction(QString());
    mnuOpened->setObjectName(QStringLiteral("mnuOpened"));
    mnuOpened->setData(-2);
    // One connection on the menu's triggered signal covers the recent items, which BuildRecentMenu
    // recreates at each opening.
    connect(pmOpened, &QMenu::triggered, this, [this](QAction* item) { RecentItemClick(item); });

    for (QMenu* menu : {pmFunction, pmOpened})
        menu->setStyleSheet(QLatin1String(MenuStyle));

    mbFunction->OnClick = [this](TMultiButton_QRV&) { pmFunction->popup(QCursor::pos()); };
    // The recent menu pops up only when the stored list has entries.
    mbOpened->OnClick = [this](TMultiButton_QRV&) {
        if (BuildRecentMenu())
            pmOpened->popup(QCursor::pos());
    };
    // The mute button toggles from the engine's state rather than from the button's own.
    mbMute->OnClick = [this](TMultiButton_QRV&) { SetMute(!m_engine->Muted()); };
    mbMaximize->OnClick = [this](TMultiButton_QRV&) { mbMaximizeClick(); };

    // Starting to drag the volume slider unmutes the button and the engine, the same two calls
    // SetVolume makes.
    sldVolbar->OnBeginChange = [this](TSkinSlider&) {
        mbMute->SetToggle(false);
        m_engine->SetMute(false, false);
    };
    // Each change runs the whole SetVolume path: position, hint, speaker volume, unmute and OSD.
    sldVolbar->OnChanged = [this](TSkinSlider& slider) { SetVolume(slider.Position()); };
}

void TfrmBrisaMain::ApplyMenuTexts()
{
    // Three spaces separate the setting's name from its up or down word, as in "Brightness   Up".
    const QString gap = QStringLiteral("   ");
    mnuFileOpen->setText(WithShortcut(Lang(MLMSG_POPUP_01), "F2"));
    mnuFileInfo->setText(WithShortcut(Lang(MLMSG_POPUP_02), "F4"));
    mnuExport->setText(Lang(MLMSG_EXPORT_01));
    // The talkers caption comes from TalkerText rather than Lang. The panel, when it exists,
    // relabels itself at the same time.
    mnuTalkers->setText(WithShortcut(QString::fromStdString(TalkerText(TTalkerText::Menu)), "L"));
    if (talkersPanel)
        talkersPanel->ApplyLanguage();
    mnuPlayM->setTitle(Lang(MLMSG_POPUP_13));
    mnuPlay->setText(WithShortcut(Lang(MLMSG_POPUP_14), "Space"));
    mnuStop->setText(WithShortcut(Lang(MLMSG_POPUP_15), "Ctrl+Space"));
    mnuResume->setText(Lang(MLMSG_NAV_RESUME_OPTION));
    mnuSlideStrip->setText(Lang(MLMSG_NAV_SLIDE_STRIP));
    mnuVideo->setTitle(Lang(MLMSG_POPUP_03));
    mnuSmallVideo->setText(WithShortcut(Lang(MLMSG_POPUP_06), "Alt+S"));
    mnuDefaultColor->setText(WithShortcut(Lang(MLMSG_POPUP_27), "Q"));
    mnuIncBrightness->setText(WithShortcut(Lang(MLMSG_POPUP_21) + gap + Lang(MLMSG_POPUP_25), "E"));
    mnuDecBrightness->setText(WithShortcut(Lang(MLMSG_POPUP_21) + gap + Lang(MLMSG_POPUP_26), "R"));
    mnuIncContrast->setText(WithShortcut(Lang(MLMSG_POPUP_22) + gap + Lang(MLMSG_POPUP_25), "T"));
    mnuDecContrast->setText(WithShortcut(Lang(MLMSG_POPUP_22) + gap + Lang(MLMSG_POPUP_26), "Y"));
    mnuIncSaturation->setText(WithShortcut(Lang(MLMSG_POPUP_23) + gap + Lang(MLMSG_POPUP_25), "U"));
    mnuDecSaturation->setText(WithShortcut(Lang(MLMSG_POPUP_23) + gap + Lang(MLMSG_POPUP_26), "I"));
    mnuAudio->setTitle(Lang(MLMSG_POPUP_04));
    mnuVolDown->setText(WithShortcut(Lang(MLMSG_POPUP_10), "Down"));
    mnuVolUp->setText(WithShortcut(Lang(MLMSG_POPUP_11), "Up"));
    mnuVolMute->setText(WithShortcut(Lang(MLMSG_POPUP_12), "M"));
    mnuSize->setTitle(Lang(MLMSG_POPUP_16));
    mnuX05->setText(WithShortcut(Lang(MLMSG_POPUP_17), "1"));
    mnuX10->setText(WithShortcut(Lang(MLMSG_POPUP_18), "2"));
    mnuX15->setText(WithShortcut(Lang(MLMSG_POPUP_19), "3"));
    mnuX20->setText(WithShortcut(Lang(MLMSG_POPUP_20), "4"));
    mnuOriginalSize->setText(WithShortcut(Lang(MLMSG_POPUP_07), "Alt+O"));
    mnuFullSize->setText(WithShortcut(Lang(MLMSG_POPUP_08), "Enter"));
    mnuSpeed->setTitle(Lang(MLMSG_SPEED_MENU));
    mnuSpeedSlower->setText(WithShortcut(Lang(MLMSG_SPEED_SLOWER), "["));
    mnuSpeedFaster->setText(WithShortcut(Lang(MLMSG_SPEED_FASTER), "]"));
    // Speed items are relabelled from their data. Only the 100 item shows Backspace, the key that
    // returns to it.
    for (QAction* item : mnuSpeeds) {
        const uint32_t percent = item->data().toUInt();
        item->setText(WithShortcut(QString::fromStdString(FormatSpeed(percent)),
                                   percent == UnitySpeed ? "Backspace" : nullptr));
    }
    mnuLang->setTitle(Lang(MLMSG_POPUP_29));
    mnuLangKor->setText(Lang(MLMSG_POPUP_30));
    mnuLangEng->setText(Lang(MLMSG_POPUP_31));
    mnuLangJpn->setText(Lang(MLMSG_POPUP_32));
    mnuInfo->setText(Lang(MLMSG_MAIN_00) + QLatin1Char(' ') + Lang(MLMSG_POPUP_34));
    mnuClose->setText(WithShortcut(Lang(MLMSG_POPUP_05), "Alt+F4"));
    mnuOpened->setText(Lang(MLMSG_POPUP_09));
    // Popup menus are windows of their own, and Qt does not propagate the window's font to them,
    // so each menu gets it explicitly.
    for (QMenu* menu : {pmFunction, pmOpened})
        menu->setFont(font());
}

// Reads the recent list from the settings at every opening. An empty list returns false before
// anything is removed, so the menu keeps its last contents.
bool TfrmBrisaMain::BuildRecentMenu()
{
    TRegMan settings;
    settings.LoadRecent();
    const std::vector<std::string>& recent = settings.RecentList();
    if (recent.empty())
        return false;
    // Removes everything except the heading, including the previous separator. deleteLater frees
    // the old items after the current event instead of inside it.
    for (QAction* item : pmOpened->actions())
        if (item != mnuOpened) {
            pmOpened->removeAction(item);
            item->deleteLater();
        }
    QAction* separator = pmOpened->addSeparator();
    separator->setData(-1);
    // Oldest first, each inserted right under the separator: the newest ends up first.
    QAction* below = nullptr;
    // insertAction(nullptr, item) appends, and each later item goes in before the previous one.
    // For recent [A, B, C] the menu becomes heading, separator, C, B, A. Each item's data is its
    // index in the list.
    for (size_t i = 0; i < recent.size(); ++i) {
        auto* item = new QAction(QString::fromStdString(recent[i]), pmOpened);
        item->setData(static_cast<int>(i));
        pmOpened->insertAction(below, item);
        below = item;
    }
    return true;
}

void TfrmBrisaMain::RecentItemClick(QAction* item)
{
    // Ignores the heading (-2), the separator (-1), a null action, and any click after the
    // teardown.
    if (item == nullptr || item->data().toInt() < 0 || m_tornDown)
        return;
    // The item's text is the stored path itself.
    const std::string path = item->text().toStdString();
    std::error_code ec;
    // With the error_code overload, a path that cannot be checked counts as not a file instead of
    // throwing. Either way the user gets the information box.
    if (std::filesystem::is_regular_file(path, ec)) {
        // OpenRecording does not play, so Play follows it here.
        OpenRecording(path);
        Play();
        return;
    }
    if (MessageBox)
        MessageBox(this, Lang(MLMSG_MAIN_04), Lang(MLMSG_ERROR), MB_ICONINFORMATION | MB_SETFOREGROUND);
}

// ---- keys and wheel ---------------------------------------------------------------------------

bool TfrmBrisaMain::TntFormKeyDown(const QKeyEvent& key)
{
    // After the teardown no key is a command; returning false lets the key go on.
    if (m_tornDown)
        return false;
    // The keypad flag is dropped, so keypad Enter, Plus, Minus and digits count the same as the
    // main keys.
    const Qt::KeyboardModifiers modifiers = key.modifiers() & ~Qt::KeypadModifier;
    // The commands that check noButton are not taken while a mouse button is held, for example
    // during a drag.
    const bool noButton = QApplication::mouseButtons() == Qt::NoButton;
    // True only for Ctrl alone; Ctrl+Shift is not exactly Ctrl.
    const bool exactlyCtrl = modifiers == Qt::ControlModifier && noButton;
    const bool exactlyAlt = modifiers == Qt::AltModifier && noButton;
    switch (key.key()) {
    // Return and Enter toggle full screen whatever the modifiers.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        ToggleFullScreen();
        return true;
    case Qt::Key_Escape:
        // Escape is a command only in full screen. Otherwise it returns false and goes on to other
        // handling.
        if (FWindowMode != wmFullScreen)
            return false;
        SetWindowMode(FPrevWindowMode);
        return true;
    case Qt::Key_Space:
        // Exactly Ctrl+Space stops. Space with any other modifiers, Shift included, acts as the
        // play button.
        exactlyCtrl ? mbStopClick() : mbPlayClick();
        return true;
    // Up, Down, the digits 1 to 4 and the picture letters act whatever the modifiers.
    case Qt::Key_Up:
        VolumeUp();
        return true;
    case Qt::Key_Down:
        VolumeDown();
        return true;
    case Qt::Key_1:
        Zoom(50);
        return true;
    case Qt::Key_2:
        Zoom(100);
        return true;
    case Qt::Key_3:
        Zoom(150);
        return true;
    case Qt::Key_4:
        Zoom(200);
        return true;
    case Qt::Key_E:
        m_engine->IncPictureSetting(TPictureSetting::Brightness);
        return true;
    case Qt::Key_R:
        m_engine->DecPictureSetting(TPictureSetting::Brightness);
        return true;
    case Qt::Key_T:
        m_engine->IncPictureSetting(TPictureSetting::Contrast);
        return true;
    case Qt::Key_Y:
        m_engine->DecPictureSetting(TPictureSetting::Contrast);
        return true;
    case Qt::Key_U:
        m_engine->IncPictureSetting(TPictureSetting::Saturation);
        return true;
    case Qt::Key_I:
        m_engine->DecPictureSetting(TPictureSetting::Saturation);
        return true;
    case Qt::Key_Q:
        m_engine->ResetPictureSettings();
        return true;
    case Qt::Key_M:
        SetMute(!m_engine->Muted());
        return true;
    case Qt::Key_O:
        // O and S are commands only with Alt alone (Alt+O original size, Alt+S small window).
        if (!exactlyAlt)
            return false;
        OriginalSize();
        return true;
    case Qt::Key_S:
        if (!exactlyAlt)
            return false;
        ToggleSmallVideo();
        return true;
    case Qt::Key_F2:
        OpenFileDialog();
        return true;
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const bool forward = key.key() == Qt::Key_Right;
        if (!noButton)
            return false;
        // No modifier or Shift skips by time: Shift+Right skips +30000 ms and plain Left skips
        // -5000 ms. Ctrl alone jumps to the next or previous slide. Other combinations are not
        // commands.
        if (modifiers == Qt::NoModifier || modifiers == Qt::ShiftModifier) {
            const int32_t step = modifiers == Qt::ShiftModifier ? LongSkipMs : ShortSkipMs;
            m_engine->SkipBy(forward ? step : -step);
        } else if (modifiers == Qt::ControlModifier) {
            m_engine->SkipToSlide(forward);
        } else {
            return false;
        }
        return true;
    }
    case Qt::Key_Home:
    case Qt::Key_End:
        // Home goes to the start and End to the end, only with no modifier and no button held.
        if (modifiers != Qt::NoModifier || !noButton)
            return false;
        m_engine->SkipToEnd(key.key() == Qt::Key_End);
        return true;
    case Qt::Key_BracketLeft:
    case Qt::Key_BracketRight:
    case Qt::Key_BraceLeft:
    case Qt::Key_BraceRight: {
        // Shift gives the fine step; on most layouts it also turns the bracket into a brace.
        if ((modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier) || !noButton)
            return false;
        // Both ] and } mean faster, since Shift may deliver the brace.
        const bool up = key.key() == Qt::Key_BracketRight || key.key() == Qt::Key_BraceRight;
        // With Shift the step is SpeedFineStep (10) instead of SpeedStep (25).
        StepSpeed(up ? 1 : -1, modifiers == Qt::ShiftModifier);
        return true;
    }
    case Qt::Key_Backspace:
        if (modifiers != Qt::NoModifier || !noButton)
            return false;
        // Backspace returns to normal speed.
        SetSpeed(UnitySpeed);
        return true;
    case Qt::Key_Comma:
    case Qt::Key_Period:
        if (modifiers != Qt::NoModifier || !noButton)
            return false;
        // Period steps one frame forward and comma one frame back.
        m_engine->StepFrame(key.key() == Qt::Key_Period);
        return true;
    case Qt::Key_L:
    case Qt::Key_N:
    case Qt::Key_P:
        if (modifiers != Qt::NoModifier || !noButton)
            return false;
        // L always toggles the panel. N and P jump only when the panel exists, yet they count as
        // commands either way.
        if (key.key() == Qt::Key_L)
            ToggleTalkersPanel();
        else if (talkersPanel)
            key.key() == Qt::Key_N ? talkersPanel->JumpNext() : talkersPanel->JumpPrevious();
        return true;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
    case Qt::Key_Minus:
    case Qt::Key_0:
        // Accepts exactly Ctrl, or Ctrl+Shift on Plus (Plus often needs Shift). Ctrl+= counts as
        // Ctrl++, so it moves the pictures later.
        if (!exactlyCtrl && !(key.key() == Qt::Key_Plus && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)))
            return false;
        // 0 resets the offset to zero, Minus gives -1, and Plus or Equal give +1.
        StepAvOffset(key.key() == Qt::Key_0 ? 0 : key.key() == Qt::Key_Minus ? -1 : 1);
        return true;
    case Qt::Key_F4:
        // Alt+F4 closes, as the menu says, also where no window manager does it.
        if (exactlyAlt) {
            // Closes through close(), so closeEvent runs as for any other close.
            close();
            return true;
        }
        // F4 alone opens the file information; other combinations besides Alt+F4 are not commands.
        if (modifiers != Qt::NoModifier || !noButton)
            return false;
        ShowFileInfo();
        return true;
    default:
        return false;
    }
}

// ---- volume, mute, picture, small video, speed ------------------------------------------------

void TfrmBrisaMain::SetSpeed(uint32_t percent)
{
    // The speed is read back from the engine, which holds it to its range. The menu check, the
    // label and the OSD show the speed actually set: SetSpeed(300) shows 2.0 if the engine holds
    // it to 200.
    m_engine->SetSpeed(percent);
    const uint32_t speed = m_engine->Speed();
    for (QAction* item : mnuSpeeds)
        item->setChecked(item->data().toUInt() == speed);
    lblSpeed->setText(QString::fromStdString(FormatSpeed(speed)));
    // The label beside the time shows only while the speed differs from 100.
    lblSpeed->setVisible(speed != UnitySpeed);
    ShowOSD(FormatLangText(LangText(MLMSG_SPEED_OSD), {FormatSpeed(speed)}));
    // Tells the desktop interface about the new speed.
    if (m_desktop)
        m_desktop->StateChanged();
}

void TfrmBrisaMain::StepSpeed(int direction, bool fine)
{
    // Qualified so that it calls the namespace's StepSpeed, not this member of the same name. The
    // current speed comes from the engine.
    SetSpeed(qrv::StepSpeed(m_engine->Speed(), direction, fine ? SpeedFineStep : SpeedStep));
}

void TfrmBrisaMain::StepAvOffset(int direction)
{
    // Without an open recording, Ctrl++, Ctrl+- and Ctrl+0 do nothing.
    if (!m_engine->IsFileOpen())
        return;
    // Direction 0 resets to 0; otherwise it adds ±10 ms. From 20 ms, direction -1 gives 10 ms.
    const int32_t offset = direction == 0 ? 0 : m_engine->AvOffset() + direction * AvOffsetStepMs;
    m_engine->SetAvOffset(offset);
    // The engine's held value is what gets saved under the recording's file name and shown.
    TRegMan::SaveAvOffset(FFileName, m_engine->AvOffset());
    char text[48];
    // %+d always shows a sign, as in "[ A/V : +10 ms ]" or "+0" at zero. 48 bytes hold the text
    // with any int.
    std::snprintf(text, sizeof text, "[ A/V : %+d ms ]", static_cast<int>(m_engine->AvOffset()));
    ShowOSD(std::string(text));
}

void TfrmBrisaMain::SetVolume(int volume)
{
    // Out-of-range values are ignored rather than clamped; VolumeUp and VolumeDown clamp before
    // calling.
    if (volume > 100 || volume < 0 || m_tornDown)
        return;
    sldVolbar->SetPosition(volume);
    // The hint is built from the slider's position read back, as in "45%".
    sldVolbar->setToolTip(QString::asprintf("%d%%", sldVolbar->Position()));
    if (SetSpeakerVolume) {
        try {
            // Anything thrown by the speaker seam is swallowed, so the unmute, OSD and desktop
            // update still happen.
            SetSpeakerVolume(volume);
        } catch (...) {
        }
    }
    // Any volume change unmutes the button and the engine.
    mbMute->SetToggle(false);
    m_engine->SetMute(false, false);
    ShowOSD(QString::fromStdString(FormatLangText(LangText(MLMSG_MAIN_12), {std::to_string(volume)})));
    if (m_desktop)
        m_desktop->StateChanged();
}

void TfrmBrisaMain::VolumeUp() { SetVolume(std::min(sldVolbar->Position() + VolumeStep, 100)); }

void TfrmBrisaMain::VolumeDown() { SetVolume(std::max(sldVolbar->Position() - VolumeStep, 0)); }

void TfrmBrisaMain::SetMute(bool muted)
{
    if (m_tornDown)
        return;
    // The button's look and the engine's mute change together.
    mbMute->SetToggle(muted);
    m_engine->SetMute(muted);
}

void TfrmBrisaMain::ToggleSmallVideo()
{
    if (m_tornDown)
        return;
    // Flips the engine's state into the menu check, then hands that check to the engine, so the
    // two agree afterwards.
    mnuSmallVideo->setChecked(!m_engine->SmallVideoOn());
    m_engine->SetSmallVideoOn(mnuSmallVideo->isChecked());
}

// ---- window sizes -----------------------------------------------------------------------------

void TfrmBrisaMain::Zoom(int percent)
{
    // Leaves full screen first, back to the mode it was entered from. The existing comment refers
    // to truncation: 512 x 369 at 150 % gives 768 x 553, since 55350 / 100 truncates.
    if (FWindowMode == wmFullScreen)
        SetWindowMode(FPrevWindowMode);
    // x1.5 truncates; the others are exact.
    SetVideoClientSize(FVideoWidth * percent / 100, FVideoHeight * percent / 100, false);
}

void TfrmBrisaMain::OriginalSize()
{
    if (FWindowMode == wmFullScreen)
        SetWindowMode(FPrevWindowMode);
    // Returns to the video's own size after leaving full screen.
    SetWindowMode(wmVideoSize);
}

void TfrmBrisaMain::ToggleFullScreen()
{
    // Enter toggles between full screen and the mode saved in FPrevWindowMode.
    SetWindowMode(FWindowMode == wmFullScreen ? FPrevWindowMode : wmFullScreen);
}

void TfrmBrisaMain::mbMaximizeClick()
{
    // A toggled maximise button restores the normal window; otherwise the window maximises.
    // update() repaints the frame.
    SetWindowMode(mbMaximize->Toggle() ? wmNormal : wmMaximized);
    update();
}

// ---- language ---------------------------------------------------------------------------------

void TfrmBrisaMain::SetLanguage(int32_t code)
{
    // Chinese leaves the radio checks as they are, since it has no item. Any code other than
    // Korean, Japanese or Chinese checks English. FLanguage keeps the code as given.
    if (code == LangKorean)
        mnuLangKor->setChecked(true);
    else if (code == LangJapanese)
        mnuLangJpn->setChecked(true);
    else if (code != LangChinese)
        mnuLangEng->setChecked(true);
    FLanguage = code;
    // The font is applied first, then the language file and Qt's translations, and finally the
    // texts are reapplied to every caption.
    ApplySystemFont(this);
    LoadLanguage(code);
    LoadQtTranslations(code);
    ApplyLanguageTexts();
}

void TfrmBrisaMain::LoadQtTranslations(int32_t code)
{
    // The previous Qt translator is removed and freed first, so English or a failed load leaves
    // none installed.
    if (m_qtTranslator) {
        QCoreApplication::removeTranslator(m_qtTranslator.get());
        m_qtTranslator.reset();
    }
    const QString name = QtTranslationName(code);
    if (name.isEmpty())
        return;
    auto translator = std::make_unique<QTranslator>();
    // When the file does not load, the translator is dropped and Qt's own texts stay untranslated.
    if (translator->load(name, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        // m_qtTranslator keeps the installed translator alive until the next language switch
        // removes it.
        m_qtTranslator = std::move(translator);
    }
}

// ---- dialogs ----------------------------------------------------------------------------------

void TfrmBrisaMain::ShowFileInfo()
{
    // Needs an open recording and a window that is not torn down.
    if (!IsFileOpen() || m_tornDown)
        return;
    TfrmFileInfo dialog(this);
    dialog.SetFileInfo(m_reader->FileName(), m_reader->Header(), m_engine->TotalTime());
    // exec runs events while the dialog is open, so the teardown or closing may have happened.
    // Both are rechecked before the header is replaced.
    if (dialog.exec() == QDialog::Accepted && !m_tornDown && m_reader->IsOpen())
        m_reader->ReplaceHeader(dialog.Header());
    // A resync is requested whether the dialog was accepted or not.
    if (m_engine)
        m_engine->RequestResync();
}

void TfrmBrisaMain::ShowExport()
{
    // Refuses while an export is running: one export at a time.
    if (!IsFileOpen() || m_tornDown || (m_export && m_export->Running()))
        return;
    // A negative current time becomes 0 before the cast, so it cannot wrap to a huge unsigned
    // start time.
    TfrmExport dialog(m_reader->FileName(), static_cast<uint32_t>(std::max(0, m_engine->CurTime())),
                      m_engine->TotalTime(), this);
    // Without a message box seam, Confirm answers no.
    dialog.Confirm = [this](const QString& question) {
        return MessageBox && MessageBox(this, question, Lang(MLMSG_CONFIRMATION), MB_YESNO | MB_ICONQUESTION) == IDYES;
    };
    dialog.Warn = [this](const QString& text) {
        if (MessageBox)
            MessageBox(this, text, Lang(MLMSG_WARNING), MB_OK | MB_ICONWARNING);
    };
    // A cancelled dialog, or a teardown during it, starts no export.
    if (dialog.exec() != QDialog::Accepted || m_tornDown)
        return;
    // A new run replaces the previous, finished one.
    m_export = std::make_unique<TExportRun>(dialog.Result(), this);
    m_export->OnFinished = [this](const TExportResult& result) {
        // A cancelled export shows nothing. Done shows the success text, plus the detail when
        // there is one; any other status shows the error text with the detail.
        if (result.Status == TExportStatus::Cancelled || !MessageBox)
            return;
        const QString detail = QString::fromStdString(result.Message);
        if (result.Status == TExportStatus::Done)
            MessageBox(this, detail.isEmpty() ? Lang(MLMSG_EXPORT_19) : Lang(MLMSG_EXPORT_19) + QLatin1Char('\n') + detail,
                       Lang(MLMSG_INFORMATION), MB_OK | MB_ICONINFORMATION);
        else
            MessageBox(this, Lang(MLMSG_EXPORT_20) + QLatin1Char('\n') + detail, Lang(MLMSG_ERROR), MB_OK | MB_ICONERROR);
    };
    // The run starts only after OnFinished is set, so the handler is in place for its end.
    m_export->Start();
}

void TfrmBrisaMain::ShowAbout()
{
    // The About box is modal and local to this call.
    TAboutBox about(this);
    about.exec();
}

} // namespace qrv
