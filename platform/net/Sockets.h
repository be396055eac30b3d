#pragma once

// Small helpers over BSD sockets shared by every engine service that talks
// TCP: the Link server, the track share and the outgoing clients. Any thread.

#include <sys/socket.h>

namespace zel {

// Sets the non-blocking flag; true only when the flags could be read and set.
bool setNonBlocking(int fd);
// Clears the non-blocking flag; true only when the flags could be read and set.
bool setBlocking(int fd);
// How long a blocking receive waits before it fails with EAGAIN.
bool setReceiveTimeout(int fd, int milliseconds);

// Connects with a time-out. The socket is back in blocking mode whatever the
// outcome; true only when the connection is established without error.
bool connectWithTimeout(int fd, const sockaddr* address, socklen_t addressLength, int timeoutMs);

}  // namespace zel
