// The main window's side of the talkers panel: creating it with what it needs of the
// window, showing it below the window, seeking to a play time, and the playbar's faint
// activity.

#include "UnitMain.h"

#include "SkinSlider.h"
#include "TalkerMix.h"
#include "TalkersPanel.h"

#include <algorithm>

namespace qrv {

void TfrmBrisaMain::CreateTalkersPanel()
{
    TTalkersPanelHost host;
    host.CurrentTimeMs = [this] { return m_engine ? static_cast<uint32_t>(std::max(0, m_engine->CurTime())) : 0u; };
    host.TotalTimeMs = [this] { return m_engine ? static_cast<uint32_t>(std::max(0, m_engine->TotalTime())) : 0u; };
    host.Playing = [this] { return m_engine && m_engine->PlayState() == psPlaying; };
    host.Seek = [this](uint32_t timeMs) { SeekToTime(timeMs); };
    talkersPanel = new TTalkersPanel(this, m_talkerMix.get(), std::move(host));
    talkersPanel->OnToggle = [this] { ToggleTalkersPanel(); };

    playbarActivity = new TActivityOverlay(sldPlaybar);
    playbarActivity->SetInset(sldPlaybar->ThumbWidth() / 2);
    talkersPanel->OnActivity = [this](const talkers::TTalkerActivity& activity) {
        const uint32_t total = std::max<uint32_t>(m_engine ? static_cast<uint32_t>(std::max(0, m_engine->TotalTime())) : 0,
                                                  activity.DurationMs);
        playbarActivity->SetActivity(activity.Anyone, total);
    };
}

void TfrmBrisaMain::ToggleTalkersPanel()
{
    if (!talkersPanel)
        return;
    const bool show = !talkersPanel->isVisible();
    if (show) {
        talkersPanel->resize(std::max(width(), talkersPanel->minimumWidth()), talkersPanel->sizeHint().height());
        talkersPanel->move(frameGeometry().bottomLeft() + QPoint(0, 1));
        talkersPanel->show();
    } else {
        talkersPanel->hide();
    }
    mnuTalkers->setChecked(show);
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
