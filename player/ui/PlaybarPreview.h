#pragma once

// TPlaybarPreview: the small picture above the playbar while the pointer hovers over it: the
// key frame nearest before the place under the pointer, at a reduced size, and that place's
// time. The pictures come from TKeyFramePreviews (decoded on its worker and cached); until
// one is ready the box shows the time over the panel colour, and it fills in when it comes.
// A child of the main window, so that it stays inside it and shows in its screenshots.

#include "KeyFramePreviews.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

namespace qrv {

class TSkinSlider;

class TPlaybarPreview : public QWidget {
    Q_OBJECT

public:
    static constexpr int PictureWidth = 160;

    // Watches `slider` (a descendant of `window`) for the pointer. `timeAt`: the play time of
    // a record, in ms.
    TPlaybarPreview(QWidget* window, TSkinSlider* slider, std::function<uint32_t(int32_t index)> timeAt);
    ~TPlaybarPreview() override;

    // A recording was opened (its video key frames, none for an audio-only one), or closed
    // (no keys, no file).
    void SetRecording(const std::string& fileName, std::vector<TKeyFramePreviews::TKeyFrame> keys);
    // Shows the preview for the pointer at `x` in the slider's coordinates.
    void ShowAt(int x);

    TKeyFramePreviews* Previews() const { return m_previews.get(); }
    // The key frame shown (-1: none) and whether its picture is in the box yet.
    int32_t ShownKey() const { return m_key; }
    bool HasPicture() const { return !m_picture.isNull(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void PictureReady(int32_t k);
    void Place(int x);

    QPointer<TSkinSlider> m_slider;
    const QObject* m_sliderObject; // the same, for telling its events apart
    std::function<uint32_t(int32_t)> m_timeAt;
    std::unique_ptr<TKeyFramePreviews> m_previews;
    int32_t m_key = -1;
    int m_x = 0;
    QImage m_picture;
    QString m_time;
};

} // namespace qrv
