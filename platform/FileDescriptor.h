#pragma once

// Owns one open file descriptor and closes it when it goes.

#include <unistd.h>

namespace qrv {

class TFileDescriptor {
public:
    explicit TFileDescriptor(int fd = -1) : m_fd(fd) {}
    ~TFileDescriptor() { Close(); }
    TFileDescriptor(const TFileDescriptor&) = delete;
    TFileDescriptor& operator=(const TFileDescriptor&) = delete;

    int Get() const { return m_fd; }
    bool Valid() const { return m_fd >= 0; }
    // Closes the one held and holds `fd`.
    void Reset(int fd)
    {
        Close();
        m_fd = fd;
    }
    // False when the close reports an error (a write that did not reach the file).
    bool Close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

} // namespace qrv
