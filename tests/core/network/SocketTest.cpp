// UDP sockets on the loopback interface only.
#include "core/network/NetworkObject.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "support/RefusedThreads.h"

namespace {

using namespace Zelta;

// True once a thread other than the caller is blocked receiving from a
// socket: the kernel names the system call each thread waits in.
bool AnotherThreadWaitsInReceive()
{
    // The entries under /proc/self/task are kernel thread ids, so the caller's own id has to come
    // from the kernel as well.
    const long self = syscall(SYS_gettid);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return false;
    bool found = false;
    while (dirent* entry = readdir(tasks)) {
        // Skips "." and ".." as well as the calling thread.
        if (entry->d_name[0] == '.' || std::atol(entry->d_name) == self) continue;
        std::ifstream call(std::string("/proc/self/task/") + entry->d_name + "/syscall");
        long number = -1;
        // The file starts with the number of the call a thread is blocked in. For a running thread
        // it holds a word instead, so the extraction fails and the thread is passed over.
        if (call >> number && number == SYS_recvfrom) found = true;
    }
    closedir(tasks);
    return found;
}

// Waits until some thread is blocked in a receive (false after 5 s).
bool WaitForABlockedReceive()
{
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!AnotherThreadWaitsInReceive()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

// A free loopback port: bind port 0 and ask which one the system chose.
int FreePort()
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The address was zero-initialised, so sin_port is 0 and the system picks the port.
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    // Closing releases the port so that the test can bind it itself; the number remains in a.
    close(s);
    return ntohs(a.sin_port);
}

// Gives each test a started network, a binder on a fresh loopback port, a receiver made from that
// binder and a sender connected to the same port.
class SocketTest : public testing::Test {
protected:
    void SetUp() override
    {
        network = Ref<INetwork>::Adopt(new CNetwork());
        ASSERT_EQ(0, network->Startup());
        port = FreePort();
        binder = Ref<ISocket>::Adopt(network->CreateSocket());
        // Bind takes the port as an int, Connect below as an unsigned short, hence the converted
        // copy.
        ASSERT_EQ(0, binder->Bind("127.0.0.1", &port, 0));
        receiver = Ref<ISocket>::Adopt(binder->CreateReceiver());
        ASSERT_TRUE(receiver);
        sender = Ref<ISocket>::Adopt(network->CreateSocket());
        const unsigned short p = static_cast<unsigned short>(port);
        ASSERT_EQ(0, sender->Connect("127.0.0.1", &p));
    }

    // Waits for the worker to announce the request served.
    static bool WaitCompleted(ISocket* socket, int id)
    {
        // The cast requires the object to be a CSocketQueue. Any answer other than 1 counts as not
        // completed.
        return static_cast<CSocketQueue*>(socket)->WaitForCompletion(id, 5000) == 1;
    }

    // Declared before the sockets: members are destroyed in reverse order, so the socket
    // references go before the network's.
    Ref<INetwork> network;
    int port = 0;
    Ref<ISocket> binder, receiver, sender;
};

TEST_F(SocketTest, ImmediateSendAndReceive)
{
    const char message[] = "hello";
    // Includes the terminating zero, 6 bytes in all, so the received buffer is a complete string.
    const int size = sizeof message;
    EXPECT_EQ(size, sender->Send(message, &size));
    char buffer[64] = {};
    const int capacity = sizeof buffer;
    // The answer is the size of the datagram, 6, not the capacity of 64.
    EXPECT_EQ(size, receiver->Receive(buffer, &capacity));
    EXPECT_STREQ("hello", buffer);
    EXPECT_EQ(1, receiver->IsOpen());
    EXPECT_EQ(0, binder->IsOpen());  // a bound socket only makes receivers
}

TEST_F(SocketTest, QueuedRequestsAreServedInOrder)
{
    char buffer[2][16] = {};
    const int capacity = sizeof buffer[0];
    int received[2] = {0, 0};
    // Both receives are queued before anything is sent, so the second must wait behind the first.
    // Buffers and result variables have to outlive the requests, because they are filled later.
    const int r1 = receiver->ReceiveAsync(buffer[0], &capacity, &received[0]);
    const int r2 = receiver->ReceiveAsync(buffer[1], &capacity, &received[1]);
    EXPECT_EQ(r1 + 1, r2);
    // Nothing has been sent yet, so the request cannot have been served.
    EXPECT_EQ(0, receiver->IsCompleted(&r2));

    const char a[] = "first", b[] = "second";
    const int sa = sizeof a, sb = sizeof b;
    int sent[2] = {0, 0};
    const int s1 = sender->SendAsync(a, &sa, &sent[0]);
    const int s2 = sender->SendAsync(b, &sb, &sent[1]);
    // Waiting for the later id is enough, since requests are served in order; the earlier one must
    // then be complete too.
    ASSERT_TRUE(WaitCompleted(sender.Get(), s2));
    ASSERT_TRUE(WaitCompleted(receiver.Get(), r2));
    EXPECT_EQ(1, sender->IsCompleted(&s1));
    EXPECT_EQ(sa, sent[0]);
    EXPECT_EQ(sb, sent[1]);
    EXPECT_EQ(sa, received[0]);
    EXPECT_STREQ("first", buffer[0]);
    EXPECT_STREQ("second", buffer[1]);
    const int never = 12345;
    // An id that was never handed out is reported as completed, so a 1 alone does not prove that a
    // request existed.
    EXPECT_EQ(1, sender->IsCompleted(&never));
}

TEST_F(SocketTest, CloseWakesABlockedReceive)
{
    int got = 0;
    std::thread waiting([&] {
        char buffer[16];
        const int capacity = sizeof buffer;
        got = receiver->Receive(buffer, &capacity);
    });
    // Without this wait, Close could run before the thread entered Receive, and the test would no
    // longer show that a blocked call wakes up.
    ASSERT_TRUE(WaitForABlockedReceive());
    receiver->Close();
    // The join comes before got is read, so the two threads never access it at the same time.
    waiting.join();
    EXPECT_EQ(-1, got);
    EXPECT_EQ(0, receiver->IsOpen());
}

// The worker blocked in the first queued receive wakes with -1 and ends;
// the receive queued behind it is never served and never written.
TEST_F(SocketTest, CloseEndsTheWorkerOfAQueuedReceive)
{
    char buffer[2][16];
    const int capacity = sizeof buffer[0];
    // 7 is neither a size nor an error expected here, so finding it unchanged shows that nothing
    // was written.
    int result[2] = {7, 7};
    const int first = receiver->ReceiveAsync(buffer[0], &capacity, &result[0]);
    const int second = receiver->ReceiveAsync(buffer[1], &capacity, &result[1]);
    ASSERT_GE(first, 1);
    // Makes sure the worker is inside the first receive before the socket is closed.
    ASSERT_TRUE(WaitForABlockedReceive());
    receiver->Close();  // returns once the worker has ended
    EXPECT_EQ(1, receiver->IsCompleted(&first));
    EXPECT_EQ(-1, result[0]);
    EXPECT_EQ(0, receiver->IsCompleted(&second));
    EXPECT_EQ(7, result[1]);
    // A closed socket refuses new requests at once: the -1 is the return value here, not a later
    // result.
    EXPECT_EQ(-1, receiver->ReceiveAsync(buffer[0], &capacity, &result[0]));
}

TEST_F(SocketTest, ArgumentAndStateErrors)
{
    Ref<ISocket> idle = Ref<ISocket>::Adopt(network->CreateSocket());
    const char data[] = "x";
    const int one = 1, zero = 0;
    int result = 0;
    char buffer[4];
    struct Case {
        const char* name;
        int got;
        int expected;
    };
    const unsigned short p = static_cast<unsigned short>(port);
    // The calls run in listed order while the table is built; the loop only compares. A socket in
    // the wrong state gives -1, while an unusable argument gives -2. The failed connect and bind
    // must leave idle closed and unbound for the checks after the loop. The .invalid domain is
    // reserved and never resolves.
    const Case cases[] = {
        {"queued send on a socket never connected", idle->SendAsync(data, &one, &result), -1},
        {"queued receive on a socket never connected", idle->ReceiveAsync(buffer, &one, &result), -1},
        {"send on a socket never connected", idle->Send(data, &one), -1},
        {"receive on a socket never connected", idle->Receive(buffer, &one), -1},
        {"connect without an address", idle->Connect(nullptr, &p), -2},
        {"send of nothing", sender->Send(nullptr, &one), -2},
        {"send of size 0", sender->Send(data, &zero), -2},
        {"receive into nothing", receiver->Receive(nullptr, &one), -2},
        {"bind to an unknown host", idle->Bind("no-such-host.invalid", &port, 0), -2},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.got) << c.name;
    EXPECT_EQ(0, idle->IsOpen());
    EXPECT_EQ(nullptr, idle->CreateReceiver());  // not bound
}

TEST_F(SocketTest, ReceiverOnAPortInUseIsNull)
{
    Ref<ISocket> second = Ref<ISocket>::Adopt(network->CreateSocket());
    // Binding succeeds although the fixture's receiver holds the port; the conflict shows only
    // when a receiver is created.
    ASSERT_EQ(0, second->Bind("127.0.0.1", &port, 0));
    EXPECT_EQ(nullptr, second->CreateReceiver());
}

TEST_F(SocketTest, QueuedSendWithNothingToSendReportsMinusTwo)
{
    int result = 0;
    const int zero = 0;
    const char data[] = "x";
    // Unlike Send, which answers -2 directly, the queued form accepts the request and hands out an
    // id. The error arrives in result once the worker has served it.
    const int id = sender->SendAsync(data, &zero, &result);
    ASSERT_TRUE(WaitCompleted(sender.Get(), id));
    EXPECT_EQ(-2, result);
}

// The system refuses threads as it refuses memory: a socket whose worker
// cannot start is not opened (a connect answers -1, a receiver is null),
// said once each, and with threads back both open.
TEST_F(SocketTest, ASocketWhoseWorkerCannotStartIsNotOpened)
{
    Ref<ISocket> connected = Ref<ISocket>::Adopt(network->CreateSocket());
    const unsigned short p = static_cast<unsigned short>(port);
    // A port of its own: the fixture's receiver holds the first.
    Ref<ISocket> free = Ref<ISocket>::Adopt(network->CreateSocket());
    const int freePort = FreePort();
    ASSERT_EQ(0, free->Bind("127.0.0.1", &freePort, 0));
    // Capture must start before the refusals so that both messages are caught.
    testing::internal::CaptureStderr();
    {
        // Confined to this block, so the connect and the receiver after it can start their threads
        // again.
        ZeltaTest::RefusedThreads noThreads;
        EXPECT_EQ(-1, connected->Connect("127.0.0.1", &p));
        EXPECT_EQ(0, connected->IsOpen());
        EXPECT_EQ(nullptr, Ref<ISocket>::Adopt(free->CreateReceiver()).Get());
    }
    const std::string said = testing::internal::GetCapturedStderr();
    // The ending is the system's text for EAGAIN, the error given when a thread cannot be created.
    const std::string line = "Zelta: a network socket is not opened: no thread could be started to serve it: "
                             "Resource temporarily unavailable\n";
    // Three searches, each starting past the previous match, establish that the line appears
    // exactly twice: once for the connect and once for the receiver.
    const size_t first = said.find(line);
    ASSERT_NE(first, std::string::npos) << said;
    const size_t second = said.find(line, first + 1);
    EXPECT_NE(second, std::string::npos) << said;
    EXPECT_EQ(said.find(line, second + 1), std::string::npos) << said;
    // The same objects are used again, so a refused start must leave them fit for another attempt.
    EXPECT_EQ(0, connected->Connect("127.0.0.1", &p));
    EXPECT_EQ(1, connected->IsOpen());
    EXPECT_NE(nullptr, Ref<ISocket>::Adopt(free->CreateReceiver()).Get());
}

}  // namespace
