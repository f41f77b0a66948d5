#pragma once

#include "Zelta/Interface.h"

namespace Zelta {

// One IPv4 datagram socket. It either sends to a destination set by Connect,
// or holds a local address set by Bind from which receivers are made. Queued
// requests are served in order by the socket's own worker thread; callers
// poll IsCompleted with the request id and keep the buffer, size and result
// alive until then.
class ISocket : public IInterface {
public:
    // 0, or -2 when address is null. Dotted decimal only.
    virtual int Connect(const char* address, const unsigned short* port) = 0;
    // 0, or -2 when host cannot be resolved; host null binds every interface.
    virtual int Bind(const char* host, const int* port, int unused) = 0;
    // A new socket bound to this one's local address, or null.
    virtual ISocket* CreateReceiver() = 0;
    // Bytes sent, -1 on failure or when not open, -2 for null data or size 0.
    virtual int Send(const char* data, const int* size) = 0;
    // Bytes received, -1 on failure or when not open, -2 for a null buffer or
    // size 0. Waits for a datagram.
    virtual int Receive(char* buffer, const int* size) = 0;
    // Request id (1 or more), or -1 when the socket is not open.
    virtual int SendAsync(const char* data, const int* size, int* result) = 0;
    virtual int ReceiveAsync(char* buffer, const int* size, int* result) = 0;
    virtual void Close() = 0;
    virtual int IsOpen() = 0;
    // 0 while the request is queued or being served, else 1.
    virtual int IsCompleted(const int* id) = 0;

protected:
    ~ISocket() = default;
};

class INetwork : public IInterface {
public:
    virtual int Startup() = 0;
    virtual int Cleanup() = 0;
    virtual ISocket* CreateSocket() = 0;

protected:
    ~INetwork() = default;
};

}  // namespace Zelta
