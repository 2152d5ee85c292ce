#include "platform/standin/winsock.h"

#include <cerrno>

int WINAPI WSAGetLastError() {
    switch (errno) {
        case 0:
            return 0;
        case EINTR:
            return WSAEINTR;
        case EBADF:
            return WSAENOTSOCK;
        case EFAULT:
            return WSAEFAULT;
        case EINVAL:
            return WSAEINVAL;
        // A blocking receive past its SO_RCVTIMEO gives EAGAIN here and WSAETIMEDOUT there.
        case EAGAIN:
            return WSAETIMEDOUT;
        case EMSGSIZE:
            return WSAEMSGSIZE;
        case EAFNOSUPPORT:
            return WSAEAFNOSUPPORT;
        case EADDRINUSE:
            return WSAEADDRINUSE;
        case EADDRNOTAVAIL:
            return WSAEADDRNOTAVAIL;
        case ENETUNREACH:
            return WSAENETUNREACH;
        case ENOBUFS:
        case ENOMEM:
            return WSAENOBUFS;
        // The platform reports the ICMP port-unreachable answer to a connected datagram socket
        // as a reset connection.
        case ECONNREFUSED:
        case ECONNRESET:
            return WSAECONNRESET;
        case EHOSTUNREACH:
            return WSAEHOSTUNREACH;
        default:
            return WSAEFAULT;
    }
}
