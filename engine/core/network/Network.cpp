/*
 * Sends and receives IPv4 datagrams, either directly or through a queue of requests that one
 * worker thread serves in order. CSocketUDPBase holds the descriptor, address and state flags
 * under m_lock; CSocketQueue holds the requests, the stop flag and the last id under
 * m_requestLock. Connect opens a socket and starts the worker, while Bind only records an address
 * from which CreateReceiver makes a separate, bound queue with its own worker. Closing follows a
 * fixed order: shut the socket down, raise the stop flag, join the worker, then close the
 * descriptor.
 */
#include "core/network/NetworkObject.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <system_error>


namespace Zelta {

ISocket* CNetwork::CreateSocket()
{
    return new CSocketQueue();
}

CSocketUDPBase::CSocketUDPBase()
{
    m_address.sin_family = AF_INET;
}

CSocketUDPBase::~CSocketUDPBase()
{
    CloseSocket();
}

void CSocketUDPBase::Shutdown()
{
    CAutoLock lock(&m_lock);
    if (m_handle >= 0) shutdown(m_handle, SHUT_RDWR);
    m_open = 0;
    m_bound = 0;
}

void CSocketUDPBase::CloseSocket()
{
    Shutdown();
    CAutoLock lock(&m_lock);
    if (m_handle >= 0) close(m_handle);
    m_handle = -1;
}

CSocketQueue::CSocketQueue() : m_socket(new CSocketUDPBase()) {}

// Takes over the caller's reference to the socket; the destructor gives it back with Release, so
// the caller must not release it as well.
CSocketQueue::CSocketQueue(CSocketUDPBase* socket) : m_socket(socket) {}

CSocketQueue::~CSocketQueue()
{
    // Joins the worker before m_socket is released, since the worker uses that object until it
    // returns.
    Close();
    m_socket->Release();
    // Requests never served keep their results unwritten.
    m_requests.clear();
}

int CSocketQueue::Connect(const char* address, const unsigned short* port)
{
    // Runs before the arguments are checked, so even a refused call closes the old socket. It also
    // joins the old worker: StartWorker assigns m_worker, and assigning over a joinable
    // std::thread ends the process.
    Close();
    if (!address || !port) return -2;
    {
        CAutoLock lock(&m_socket->m_lock);
        const int handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (handle < 0) return -1;
        if (m_socket->m_handle >= 0) close(m_socket->m_handle);
        m_socket->m_handle = handle;
        m_socket->m_address = sockaddr_in{};
        m_socket->m_address.sin_family = AF_INET;
        m_socket->m_address.sin_port = htons(*port);
        // Accepts a dotted IPv4 address and looks up no names, unlike Bind. The system connect is
        // not called: the address goes with each sendto, so a return of 0 says nothing about
        // whether a peer is there.
        m_socket->m_address.sin_addr.s_addr = inet_addr(address);
        m_socket->m_open = 1;
    }
    if (!StartWorker()) {
        Close();
        return -1;
    }
    return 0;
}

// Creates no system socket. It leaves m_bound set and m_open clear, so sends and receives on this
// object return -1 and CreateReceiver is the way to get data from the address.
int CSocketQueue::Bind(const char* host, const int* port, int)
{
    Close();
    if (!port) return -2;
    CAutoLock lock(&m_socket->m_lock);
    m_socket->m_port = *port;
    m_socket->m_address = sockaddr_in{};
    m_socket->m_address.sin_family = AF_INET;
    m_socket->m_address.sin_port = htons(static_cast<uint16_t>(*port));
    if (host) {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* found = nullptr;
        // Close has already cleared m_bound, so after a failed lookup CreateReceiver returns null.
        if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found) return -2;
        // The hints ask for AF_INET alone, which is what makes this cast valid; the first address
        // found is used.
        m_socket->m_address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
        freeaddrinfo(found);
    } else {
        m_socket->m_address.sin_addr.s_addr = htonl(INADDR_ANY);
    }
    m_socket->m_open = 0;
    m_socket->m_bound = 1;
    return 0;
}

ISocket* CSocketQueue::CreateReceiver()
{
    CSocketUDPBase* receiver = nullptr;
    {
        CAutoLock lock(&m_socket->m_lock);
        if (!m_socket->m_bound) return nullptr;
        receiver = new CSocketUDPBase();
        receiver->m_address = m_socket->m_address;
        receiver->m_handle = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // No address reuse is asked for, so while one receiver holds a nonzero port, a second call
        // fails here and returns null.
        if (receiver->m_handle < 0 ||
            bind(receiver->m_handle, reinterpret_cast<const sockaddr*>(&receiver->m_address), sizeof(sockaddr_in)) != 0) {
            if (receiver->m_handle >= 0) close(receiver->m_handle);
            receiver->m_handle = -1;
            receiver->Release();
            return nullptr;
        }
        receiver->m_open = 1;
        receiver->m_port = m_socket->m_port;
    }
    // From here the queue owns the receiver: releasing the queue on failure also closes the
    // descriptor and releases the receiver.
    CSocketQueue* queue = new CSocketQueue(receiver);
    if (!queue->StartWorker()) {
        queue->Release();
        return nullptr;
    }
    return queue;
}

int CSocketQueue::SendRaw(const char* data, int size)
{
    if (!data || size <= 0) return -2;
    int handle;
    sockaddr_in address;
    {
        // The descriptor and address are copied under the lock and used after it is let go, so a
        // slow system call does not hold up IsOpen or Shutdown.
        CAutoLock lock(&m_socket->m_lock);
        if (!m_socket->m_open) return -1;
        handle = m_socket->m_handle;
        address = m_socket->m_address;
    }
    const ssize_t sent = sendto(handle, data, static_cast<size_t>(size), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&address), sizeof address);
    return sent < 0 ? -1 : static_cast<int>(sent);
}

int CSocketQueue::ReceiveRaw(char* buffer, int size)
{
    if (!buffer || size <= 0) return -2;
    int handle;
    {
        CAutoLock lock(&m_socket->m_lock);
        if (!m_socket->m_open) return -1;
        handle = m_socket->m_handle;
    }
    ssize_t got;
    do {
        // A signal can interrupt the wait without any datagram having come, so the call is
        // repeated. One call takes one datagram, and whatever does not fit in size bytes is lost.
        got = recv(handle, buffer, static_cast<size_t>(size), 0);
    } while (got < 0 && errno == EINTR);
    // A socket shut down while waiting wakes with nothing: that is a failure,
    // not an empty datagram.
    if (got <= 0) {
        CAutoLock lock(&m_socket->m_lock);
        // The descriptor is compared too, in case the socket was closed and opened again during
        // the wait. If it is still the same open socket, 0 means an empty datagram.
        if (!m_socket->m_open || m_socket->m_handle != handle) return -1;
    }
    return got < 0 ? -1 : static_cast<int>(got);
}

int CSocketQueue::Send(const char* data, const int* size)
{
    return SendRaw(data, size ? *size : 0);
}

int CSocketQueue::Receive(char* buffer, const int* size)
{
    return ReceiveRaw(buffer, size ? *size : 0);
}

// Returns a positive id for IsCompleted and WaitForCompletion, or -1 when the socket is not open.
// The size is copied now, but buffer and result are kept as pointers and must stay valid until the
// request has been served.
int CSocketQueue::Queue(int kind, char* buffer, const int* size, int* result)
{
    if (!IsOpen()) return -1;
    int id;
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        id = m_lastId + 1;  // wraps back to 1 rather than going negative
        if (m_lastId == 0x7FFFFFFF || id <= 0) id = 1;
        m_lastId = id;
        m_requests.push_back(Request{kind, buffer, size ? *size : 0, result, id});
    }
    m_requestReady.notify_one();
    return id;
}

int CSocketQueue::SendAsync(const char* data, const int* size, int* result)
{
    return Queue(0, const_cast<char*>(data), size, result);
}

int CSocketQueue::ReceiveAsync(char* buffer, const int* size, int* result)
{
    return Queue(1, buffer, size, result);
}

void CSocketQueue::Close()
{
    // Shutting the socket down wakes a receive the worker is blocked in; the
    // stop wakes it when it waits for requests.
    m_socket->Shutdown();
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        // Set under the lock, so the worker cannot miss it between testing its condition and going
        // to sleep.
        m_stop = true;
    }
    m_requestReady.notify_all();
    m_requestDone.notify_all();
    // The descriptor may be closed only once the worker has ended, because the worker can still be
    // using its own copy of the number.
    if (m_worker.joinable()) m_worker.join();
    m_socket->CloseSocket();
}

int CSocketQueue::IsOpen()
{
    CAutoLock lock(&m_socket->m_lock);
    return m_socket->m_open ? 1 : 0;
}

int CSocketQueue::IsCompleted(const int* id)
{
    if (!id) return 1;
    std::lock_guard<std::mutex> lock(m_requestLock);
    // Completed means no longer queued: a request that failed counts as completed, and so does an
    // id that was never given out. The outcome is in the request's result.
    return IsQueued(*id) ? 0 : 1;
}

// The caller must hold m_requestLock; taking it here would deadlock, as std::mutex is not
// recursive.
bool CSocketQueue::IsQueued(int id) const
{
    for (const Request& r : m_requests) {
        if (r.id == id) return true;
    }
    return false;
}

int CSocketQueue::WaitForCompletion(int id, int milliseconds)
{
    std::unique_lock<std::mutex> lock(m_requestLock);
    auto settled = [&] { return !IsQueued(id) || m_stop; };
    if (milliseconds < 0) {
        m_requestDone.wait(lock, settled);
    } else {
        m_requestDone.wait_for(lock, std::chrono::milliseconds(milliseconds), settled);
    }
    // Checked again because the wait also ends on a timeout or a stop, with the request possibly
    // still queued.
    return IsQueued(id) ? 0 : 1;
}

bool CSocketQueue::StartWorker()
{
    {
        std::lock_guard<std::mutex> lock(m_requestLock);
        // Close leaves the flag set, and a worker started with it set would return at once.
        m_stop = false;
    }
    // The system refuses threads as it refuses memory: then the socket is
    // not opened, and the game goes on.
    try {
        m_worker = std::thread([this] { WorkerLoop(this); });
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "Zelta: a network socket is not opened: no thread could be started to serve it: %s\n",
                     error.what());
        return false;
    }
    return true;
}

void CSocketQueue::WorkerLoop(void* argument)
{
    CSocketQueue* self = static_cast<CSocketQueue*>(argument);
    for (;;) {
        Request request;
        {
            std::unique_lock<std::mutex> lock(self->m_requestLock);
            self->m_requestReady.wait(lock, [self] { return self->m_stop || !self->m_requests.empty(); });
            // The stop is tested before the queue, so requests still waiting do not delay Close.
            if (self->m_stop) return;
            // Served in place: IsCompleted sees it pending until it is done.
            request = self->m_requests.front();
        }
        if (!self->IsOpen()) return;
        // Runs without m_requestLock, so others can queue and poll meanwhile. A receive that waits
        // for data holds back each request queued after it.
        const int value = request.kind == 0 ? self->SendRaw(request.buffer, request.size)
                                            : self->ReceiveRaw(request.buffer, request.size);
        // Written before the request leaves the queue, so whoever sees it completed finds the
        // result in place.
        if (request.result) *request.result = value;
        {
            std::lock_guard<std::mutex> lock(self->m_requestLock);
            // Queue adds only at the back, so the front is still the request just served.
            if (!self->m_requests.empty()) self->m_requests.pop_front();
        }
        self->m_requestDone.notify_all();
    }
}

}  // namespace Zelta
