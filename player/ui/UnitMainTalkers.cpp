// The main window's side of the talkers panel: creating it with what it needs of the
// window, docking it between the picture and the control bar, seeking to a play time, and
// the playbar's faint activity.

#include "UnitMain.h"

#include "SkinSlider.h"
#include "TalkerMix.h"
#include "TalkersPanel.h"

#include <QScreen>

#include <algorithm>

namespace qrv {

void TfrmBrisaMain::CreateTalkersPanel()
{
    TTalkersPanelHost host;
    host.CurrentTimeMs = [this] { return m_engine ? static_cast<uint32_t>(std::max(0, m_engine->CurTime())) : 0u; };
    host.TotalTimeMs = [this] { return m_engine ? static_cast<uint32_t>(std::max(0, m_engine->TotalTime())) : 0u; };
    host.Playing = [this] { return m_engine && m_engine->PlayState() == psPlaying; };
    host.Seek = [this](uint32_t timeMs) { SeekToTime(timeMs); };
    talkersPanel = new TTalkersPanel(pnlMain, m_talkerMix.get(), std::move(host));
    talkersPanel->hide();

    playbarActivity = new TActivityOverlay(sldPlaybar);
    playbarActivity->SetInset(sldPlaybar->ThumbWidth() / 2);
    talkersPanel->OnActivity = [this](const talkers::TTalkerActivity& activity) {
        const uint32_t total = std::max<uint32_t>(m_engine ? static_cast<uint32_t>(std::max(0, m_engine->TotalTime())) : 0,
                                                  activity.DurationMs);
        playbarActivity->SetActivity(activity.Anyone, total);
    };
}

int TfrmBrisaMain::TalkersHeight() const
{
    return talkersPanel != nullptr && !talkersPanel->isHidden() ? m_talkersHeight : 0;
}

void TfrmBrisaMain::ToggleTalkersPanel()
{
    if (!talkersPanel)
        return;
    const bool show = talkersPanel->isHidden();
    if (show)
        m_talkersHeight = talkersPanel->DockHeight();
    // A normal window grows by the panel and the picture keeps its size; a maximised or
    // full-screen one gives the panel the picture's bottom, and the window it goes back to
    // grows instead.
    const int change = show ? m_talkersHeight : -m_talkersHeight;
    QRect grown(pos(), QSize(width(), height() + change)); // before the minimum moves the size
    talkersPanel->setVisible(show);
    setMinimumSize(MinWidth, MinHeight + TalkersHeight());
    if (FWindowMode == wmNormal || FWindowMode == wmVideoSize) {
        if (QScreen* screen = WindowScreen(); screen != nullptr && show)
            grown = FitWindowRect(grown, screen->availableGeometry()).value_or(grown);
        move(grown.topLeft());
        resize(grown.size());
        FNormalRect = geometry();
    } else {
        FNormalRect.setHeight(FNormalRect.height() + change);
    }
    LayoutBars();
    if (show)
        talkersPanel->raise();
    mnuTalkers->setChecked(show);
    if (m_engine)
        m_engine->RequestResync();
}

void TfrmBrisaMain::SeekToTime(uint32_t timeMs)
{
    if (!m_engine || !m_engine->IsFileOpen())
        return;
    // The first record at or after the time (records are in play-time order).
    int32_t low = 0, high = m_reader->Count();
    while (low < high) {
        const int32_t middle = low + (high - low) / 2;
        TRecordInfoView view;
        m_reader->GetRecordInfo(middle, view);
        if (view.PlayTime < timeMs)
            low = middle + 1;
        else
            high = middle;
    }
    if (m_reader->Count() == 0)
        return;
    const int32_t index = std::min(low, m_reader->Count() - 1);
    m_engine->PlaybarBeginChange();
    m_engine->PlaybarStopChanged(index);
}

} // namespace qrv
