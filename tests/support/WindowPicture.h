#pragma once

// What an X window shows, read with xwd (x11-apps) as its 32-bit ZPixmap dump: for tests
// that check the pictures of a player running under a private X server. Header-only.

#include "ProcessTestSupport.h"

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace qrv::test {

struct WindowPicture {
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t BytesPerLine = 0;
    std::vector<uint8_t> Pixels; // rows of 4-byte pixels: blue, green, red, unused
    // The pixel at (x, y): its first three bytes (blue, green, red); null outside.
    const uint8_t* At(uint32_t x, uint32_t y) const
    {
        const size_t at = size_t(y) * BytesPerLine + size_t(x) * 4;
        return x < Width && y < Height && at + 3 <= Pixels.size() ? &Pixels[at] : nullptr;
    }
};

// The picture of X window `window` (an id as xdotool prints it); none when xwd cannot read
// it or gives another pixel format.
inline std::optional<WindowPicture> GrabWindow(const std::string& window)
{
    const std::string dump = RunCommand("xwd -silent -id " + window + " | od -An -v -tx1 -w1");
    std::vector<uint8_t> bytes;
    std::istringstream in(dump);
    for (std::string hex; in >> hex;)
        bytes.push_back(static_cast<uint8_t>(std::stoi(hex, nullptr, 16)));
    auto be32 = [&](size_t at) {
        return at + 4 <= bytes.size() ? (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) |
                                            (uint32_t(bytes[at + 2]) << 8) | uint32_t(bytes[at + 3])
                                      : 0u;
    };
    const uint32_t headerSize = be32(0), width = be32(16), height = be32(20), bitsPerPixel = be32(44),
                   bytesPerLine = be32(48), colours = be32(76);
    const size_t pixels = size_t(headerSize) + size_t(colours) * 12;
    if (bitsPerPixel != 32 || width == 0 || pixels > bytes.size())
        return std::nullopt;
    WindowPicture picture{width, height, bytesPerLine, {}};
    picture.Pixels.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pixels), bytes.end());
    return picture;
}

} // namespace qrv::test
