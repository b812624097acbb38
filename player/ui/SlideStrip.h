#pragma once

// TSlideStrip: the optional row of slide thumbnails along the bottom of the display area: one
// per picture record of the recording, with its time, the slide in force at the play
// position marked; a click on one moves playback to that slide's record. The row scrolls so
// that the marked slide stays in view. Thumbnails are read and scaled when first painted and
// then kept.

#include <QHash>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace qrv {

class TBitmap24;

class TSlideStrip : public QWidget {
    Q_OBJECT

public:
    struct TSlide {
        int32_t Index = 0; // the picture record
        uint32_t PlayTime = 0;
    };
    static constexpr int ThumbWidth = 96;
    static constexpr int ThumbHeight = 72;
    static constexpr int Spacing = 6;
    static constexpr int TimeHeight = 14;
    static constexpr int StripHeight = ThumbHeight + TimeHeight + 2 * Spacing;

    // Lies along the bottom of `display`. `readPicture`: a picture record's picture (none
    // when it cannot be read); `seek`: moves playback to a record.
    TSlideStrip(QWidget* display, std::function<std::unique_ptr<TBitmap24>(int32_t index)> readPicture,
                std::function<void(int32_t index)> seek);

    // The recording's slides in record order (none: the strip stays hidden).
    void SetSlides(std::vector<TSlide> slides);
    // The play position (a record index): marks the last slide at or before it.
    void SetPosition(int32_t index);
    // Whether the user wants the strip; it shows only with slides.
    void SetWanted(bool wanted);
    bool Wanted() const { return m_wanted; }

    int32_t Count() const { return static_cast<int32_t>(m_slides.size()); }
    int32_t Current() const { return m_current; } // -1: before the first slide
    int32_t FirstShown() const { return m_first; }
    // The slide under x (in this widget), -1 when none.
    int32_t SlideAt(int x) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void Place();
    void Scroll();
    int Fits() const;
    const QImage& Thumb(int32_t slide);

    std::function<std::unique_ptr<TBitmap24>(int32_t)> m_readPicture;
    std::function<void(int32_t)> m_seek;
    std::vector<TSlide> m_slides;
    QHash<int32_t, QImage> m_thumbs;
    int32_t m_current = -1;
    int32_t m_first = 0;
    bool m_wanted = false;
};

} // namespace qrv
