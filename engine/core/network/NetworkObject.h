#pragma once

#include <netinet/in.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "Zelta/Interface.h"
#include "Zelta/Network.h"
#include "Zelta/Thread.h"

namespace Zelta {

// The network layer: makes socket objects.
class CNetwork : public CBaseObject, public INetwork {
public:
    ZELTA_FORWARD_REFCOUNT()

    int Startup() override { return 0; }
    int Cleanup() override { return 0; }
    ISocket* CreateSocket() override;
};

// One system datagram socket and the address it sends to or is bound to.
class CSocketUDPBase : public CBaseObject {
public:
    CSocketUDPBase();
    ~CSocketUDPBase() override;

    // Shuts the system socket down: it is no longer open, and a receive
    // blocked on it wakes. The descriptor stays until CloseSocket, so a
    // worker still using it can never reach a descriptor reused meanwhile.
    void Shutdown();
    // Shuts down and closes the descriptor.
    void CloseSocket();

    int m_handle = -1;
    sockaddr_in m_address{};
    int m_port = 0;
    int m_open = 0;
    int m_bound = 0;
    CCriticalSection m_lock;
};

// A socket with its queue of requests, served in order by its worker thread.
class CSocketQueue : public CBaseObject, public ISocket {
public:
    ZELTA_FORWARD_REFCOUNT()

    struct Request {
        int kind;  // 0 send, 1 receive
        char* buffer;
        int size;
        int* result;
        int id;
    };

    CSocketQueue();
    explicit CSocketQueue(CSocketUDPBase* socket);
    ~CSocketQueue() override;

    int Connect(const char* address, const unsigned short* port) override;
    int Bind(const char* host, const int* port, int unused) override;
    ISocket* CreateReceiver() override;
    int Send(const char* data, const int* size) override;
    int Receive(char* buffer, const int* size) override;
    int SendAsync(const char* data, const int* size, int* result) override;
    int ReceiveAsync(char* buffer, const int* size, int* result) override;
    void Close() override;
    int IsOpen() override;
    int IsCompleted(const int* id) override;

    // Waits until request id was served (1), or milliseconds passed or the
    // worker stopped with it still queued (0). Negative milliseconds: no
    // time limit.
    int WaitForCompletion(int id, int milliseconds);

private:
    bool IsQueued(int id) const;
    int Queue(int kind, char* buffer, const int* size, int* result);
    // False, said, when the system refuses the worker's thread.
    bool StartWorker();
    static void WorkerLoop(void* self);
    int SendRaw(const char* data, int size);
    int ReceiveRaw(char* buffer, int size);

    CSocketUDPBase* m_socket;
    std::thread m_worker;
    // The queue, the stop flag and the last id, under m_requestLock; the
    // worker sleeps on m_requestReady until a request or the stop arrives,
    // and announces each request served (and its stop) on m_requestDone.
    mutable std::mutex m_requestLock;
    std::condition_variable m_requestReady;
    std::condition_variable m_requestDone;
    std::deque<Request> m_requests;
    bool m_stop = false;
    int m_lastId = 0;
};

}  // namespace Zelta
